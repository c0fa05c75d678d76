// SPDX-License-Identifier: BSD-2-Clause-Patent
// The Serial I/O services of the UEFI-conformance profile (SerialUefiConformance): those that
// differ from the driver's own contract, as the UEFI specification's Serial I/O Protocol section
// gives them. GetControl is shared; SerialIo picks these when the image is built for the profile.
#pragma once

#include "firmware/SerialIoProtocol.h"

// UEFI's default timeout per character, in microseconds.
inline constexpr UINT32 UefiDefaultTimeout = 1000000;
// The control bits the device supports: the two buffer-empty bits it reports, and the software
// loopback that SetControl can set.
inline constexpr UINT32 UefiControlMask = EFI_SERIAL_INPUT_BUFFER_EMPTY |
                                          EFI_SERIAL_OUTPUT_BUFFER_EMPTY |
                                          EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE;
// Longest Stall of a wait: bytes come at most every 87 us at 115200 baud, so a wait ends within
// about one character time of the byte it waits for.
inline constexpr UINT32 UefiWaitStep = 50;

// The control bits SetControl has set: 0 or EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE.
extern UINT32 UefiControl;

// Reset: EFI_SUCCESS; the default timeout and no control bits again, the buffered bytes kept.
EFI_STATUS EFIAPI UefiSerialReset(EFI_SERIAL_IO_PROTOCOL *This);
// SetAttributes: EFI_SUCCESS when every argument but the timeout is the line's own value or 0
// for its default; the timeout, any value, goes to Mode->Timeout (0: the default). Anything else,
// an unknown parity or stop-bits value too, is EFI_INVALID_PARAMETER, changing nothing.
EFI_STATUS EFIAPI UefiSerialSetAttributes(EFI_SERIAL_IO_PROTOCOL *This, UINT64 BaudRate,
                                          UINT32 ReceiveFifoDepth, UINT32 Timeout,
                                          EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                          EFI_STOP_BITS_TYPE StopBits);
// SetControl: EFI_SUCCESS for 0 or EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE, which then is the
// device's one control bit; EFI_UNSUPPORTED for any other bit, changing nothing.
EFI_STATUS EFIAPI UefiSerialSetControl(EFI_SERIAL_IO_PROTOCOL *This, UINT32 Control);
// Write: hands the bytes over in order, to the transmitter (as UartTryWrite does) or, in
// software loopback, to the receive ring as if they had arrived; waits up to Mode->Timeout for
// each. EFI_SUCCESS with *BufferSize unchanged (0 included), else EFI_TIMEOUT with the count
// handed over. EFI_INVALID_PARAMETER as in the driver's own contract.
EFI_STATUS EFIAPI UefiSerialWrite(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
// Read: takes the oldest buffered bytes and, for each one more it needs, waits up to
// Mode->Timeout for the receive handler to bring it, with the caller's IRQ mask (the wait itself
// masks nothing); the wait is counted in Stalls, so it ends also where no interrupt can come.
// EFI_SUCCESS when the buffer is full (a zero-length Read too), else EFI_TIMEOUT with the count
// taken. EFI_INVALID_PARAMETER as in the driver's own contract.
EFI_STATUS EFIAPI UefiSerialRead(EFI_SERIAL_IO_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
