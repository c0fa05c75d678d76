// SPDX-License-Identifier: BSD-2-Clause-Patent
// The line as an earlier boot stage set it up, which the driver reports and never programs, and
// the argument checks that both profiles of the Serial I/O services share.
#pragma once

#include "firmware/SerialIoProtocol.h"

inline constexpr UINT64 LineBaudRate = 115200;
inline constexpr UINT32 LineFifoDepth = 1;
inline constexpr UINT8 LineDataBits = 8;
inline constexpr EFI_PARITY_TYPE LineParity = NoParity;
inline constexpr EFI_STOP_BITS_TYPE LineStopBits = OneStopBit;

// A SetAttributes argument that asks for the line as it is: its own value, or 0 for the default.
constexpr bool AsTheLineIs(UINT64 Asked, UINT64 Line) {
  return Asked == 0 || Asked == Line;
}

// Every SetAttributes argument but the timeout asks for the line as it is.
constexpr bool LineAsItIs(UINT64 BaudRate, UINT32 ReceiveFifoDepth, EFI_PARITY_TYPE Parity,
                          UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits) {
  return AsTheLineIs(BaudRate, LineBaudRate) && AsTheLineIs(ReceiveFifoDepth, LineFifoDepth) &&
         AsTheLineIs(Parity, LineParity) && AsTheLineIs(DataBits, LineDataBits) &&
         AsTheLineIs(StopBits, LineStopBits);
}

// Read's and Write's arguments: a size, and a buffer unless the size is 0.
inline bool BufferArgsValid(const UINTN *BufferSize, const VOID *Buffer) {
  return BufferSize != nullptr && (Buffer != nullptr || *BufferSize == 0);
}
