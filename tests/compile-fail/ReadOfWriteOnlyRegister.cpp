// SPDX-License-Identifier: BSD-2-Clause-Patent
// A write-only register cannot be read: the UART's interrupt-clear register only takes the mask.
#include "platform/UartRegisters.h"

namespace {
UINT32 ReadAt(UINT32 Offset) {
  return RegRead32(Offset);
}
VOID WriteAt(UINT32 Offset, UINT32 Value) {
  (VOID) RegWrite32(Offset, Value);
}
using Uart = RegisterBlock<ReadAt, WriteAt>;
} // namespace

UINT32 ReadStatus() {
  Uart::Write(UART_INT_CLEAR, UART_INT_MASK);
  return Uart::Read(UART_STATUS);
}

#ifdef LSD_COMPILE_FAIL
UINT32 ReadInterruptClear() {
  return Uart::Read(UART_INT_CLEAR);
}
#endif
