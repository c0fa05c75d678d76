// SPDX-License-Identifier: BSD-2-Clause-Patent
// A read-only register cannot be written: the UART's received-data register only gives bytes.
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

VOID SendReceived() {
  Uart::Write(UART_TX_DATA, Uart::Read(UART_RX_DATA));
}

#ifdef LSD_COMPILE_FAIL
VOID WriteReceived() {
  Uart::Write(UART_RX_DATA, 0x41);
}
#endif
