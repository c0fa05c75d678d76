// SPDX-License-Identifier: BSD-2-Clause-Patent
// Register handles refuse the accesses their register does not have: a read of a write-only
// register (the UART's interrupt-clear register only takes the mask), a write of a read-only one
// (its received-data register only gives bytes), and an offset that is no aligned 32-bit word,
// refused where the register is declared.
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

// What each refused part has around it, allowed.
VOID Echo() {
  Uart::Write(UART_INT_CLEAR, UART_INT_MASK);
  if ((Uart::Read(UART_STATUS) & RX_EMPTY) == 0) {
    Uart::Write(UART_TX_DATA, Uart::Read(UART_RX_DATA));
  }
}
inline constexpr ReadModifyWriteRegister<0x44> Aligned{};

#ifdef LSD_READ_OF_WRITE_ONLY
UINT32 ReadInterruptClear() {
  return Uart::Read(UART_INT_CLEAR);
}
#endif

#ifdef LSD_WRITE_OF_READ_ONLY
VOID WriteReceived() {
  Uart::Write(UART_RX_DATA, 0x41);
}
#endif

#ifdef LSD_MISALIGNED_OFFSET
inline constexpr ReadModifyWriteRegister<0x46> Misaligned{};
#endif
