#include "Uart.h"

#include "DeviceIrq.h"
#include "RegisterWindow.h"
#include "platform/Settings.h"

constinit const UINT32 UartBaseTable[UartCount] = {0x00370000, 0x00370400, 0x00370800, 0x00370C00};

static_assert(SerialPortIndex < UartCount, "the serial UART must be one of the platform's UARTs");

UINT32 UartBase() {
  return UartBaseTable[SerialPortIndex];
}

namespace {

UINT32 ReadReg(UINT32 Offset) {
  return RegRead32(UartBase() + Offset);
}
VOID WriteReg(UINT32 Offset, UINT32 Value) {
  (VOID) RegWrite32(UartBase() + Offset, Value);
}

bool TransmitterCanTake() {
  UINT32 Status = ReadReg(UART_STATUS);
  return SerialTxWait == UART_TX_WAIT::NotFull ? (Status & TX_FULL) == 0 : (Status & TX_READY) != 0;
}

} // namespace

UINT32 UartInitialize() {
  return 0;
}

UINT32 UartWrite(const UINT8 *Buffer, UINT32 Count) {
  for (UINT32 I = 0; I < Count; ++I) {
    while (!TransmitterCanTake()) {
    }
    WriteReg(UART_TX_DATA, Buffer[I]);
  }
  return Count;
}

UINT32 UartRead(UINT8 *Buffer, UINT32 Count) {
  for (UINT32 I = 0; I < Count; ++I) {
    while ((ReadReg(UART_STATUS) & RX_EMPTY) != 0) {
    }
    Buffer[I] = static_cast<UINT8>(ReadReg(UART_RX_DATA));
  }
  return Count;
}

BOOLEAN UartPoll() {
  return (ReadReg(UART_STATUS) & RX_EMPTY) == 0 ? TRUE : FALSE;
}

VOID UartClearInterrupts() {
  WriteReg(UART_INT_CLEAR, UART_INT_MASK);
}

VOID UartSetInterrupts(BOOLEAN Enable) {
  UINT32 Bits = ReadReg(UART_INT_ENABLE);
  WriteReg(UART_INT_ENABLE, Enable != FALSE ? Bits | UART_INT_MASK : Bits & ~UART_INT_MASK);
}

UINT32 UartGetIrq() {
  UINT32 Irq = 0;
  if (EFI_ERROR(DeviceGetIrq(UartBase(), &Irq))) {
    return 0;
  }
  return Irq;
}
