// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Uart.h"

#include "DeviceIrq.h"
#include "Platform.h"
#include "RegisterWindow.h"
#include "firmware/Interrupts.h"
#include "platform/Settings.h"

static_assert(UartCount == 4);
constinit const UINT32 UartBaseTable[UartCount] = {PlatformUartBases[0], PlatformUartBases[1],
                                                   PlatformUartBases[2], PlatformUartBases[3]};

static_assert(SerialPortIndex < UartCount, "the serial UART must be one of the platform's UARTs");

UINT32 UartBase() {
  return UartBaseTable[SerialPortIndex];
}

namespace {

// Word accesses at an offset in the block; only Registers, which checks each access, uses them.
UINT32 ReadAt(UINT32 Offset) {
  return RegRead32(UartBase() + Offset);
}
VOID WriteAt(UINT32 Offset, UINT32 Value) {
  (VOID) RegWrite32(UartBase() + Offset, Value);
}
using Registers = RegisterBlock<ReadAt, WriteAt>;

bool TransmitterCanTake() {
  UINT32 Status = Registers::Read(UART_STATUS);
  return SerialTxWait == UART_TX_WAIT::NotFull ? (Status & TX_FULL) == 0 : (Status & TX_READY) != 0;
}

// The check that finds room and the store are one step under the IRQ mask: a caller that
// pre-empts this one cannot take the room in between. Between tries IRQs are unmasked again, so
// the wait itself never holds the mask.
[[gnu::always_inline]] inline bool TryTransmit(UINT8 Byte) {
  IRQS_MASKED Masked;
  if (!TransmitterCanTake()) {
    return false;
  }
  Registers::Write(UART_TX_DATA, Byte);
  return true;
}

} // namespace

UINT32 UartInitialize() {
  return 0;
}

UINT32 UartWrite(const UINT8 *Buffer, UINT32 Count) {
  for (UINT32 I = 0; I < Count; ++I) {
    while (!TryTransmit(Buffer[I])) {
    }
  }
  return Count;
}

BOOLEAN UartTryWrite(UINT8 Byte) {
  return TryTransmit(Byte) ? TRUE : FALSE;
}

UINT8 UartReadByte() {
  while ((Registers::Read(UART_STATUS) & RX_EMPTY) != 0) {
  }
  return static_cast<UINT8>(Registers::Read(UART_RX_DATA));
}

UINT32 UartRead(UINT8 *Buffer, UINT32 Count) {
  for (UINT32 I = 0; I < Count; ++I) {
    Buffer[I] = UartReadByte();
  }
  return Count;
}

BOOLEAN UartPoll() {
  return (Registers::Read(UART_STATUS) & RX_EMPTY) == 0 ? TRUE : FALSE;
}

VOID UartClearInterrupts() {
  Registers::Write(UART_INT_CLEAR, UART_INT_MASK);
}

VOID UartSetInterrupts(BOOLEAN Enable) {
  UINT32 Bits = Registers::Read(UART_INT_ENABLE);
  Registers::Write(UART_INT_ENABLE, Enable != FALSE ? Bits | UART_INT_MASK : Bits & ~UART_INT_MASK);
}

UINT32 UartGetIrq() {
  UINT32 Irq = 0;
  if (EFI_ERROR(DeviceGetIrq(UartBase(), &Irq))) {
    return 0;
  }
  return Irq;
}
