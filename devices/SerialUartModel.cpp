// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "SerialUartModel.h"

UINT32 SERIAL_UART_MODEL::Status() {
  UINT32 Bits = (Rx.Waiting() == 0 ? RX_EMPTY : 0) | (TxWaiting == 0 ? TX_READY : 0) |
                (TxWaiting >= TxDepth ? TX_FULL : 0);
  // Time passes with each poll: the oldest waiting byte leaves once its polls are done.
  if (TxWaiting != 0 && --TxBusyLeft == 0) {
    --TxWaiting;
    TxBusyLeft = TxBusyPolls;
  }
  return Bits;
}

UINT32 SERIAL_UART_MODEL::Transmit(UINT32 Value) {
  UINT32 Misuse = Value > 0xFF ? SerialUartTxWide : 0;
  auto Byte = static_cast<UINT8>(Value);
  ++TxSent;
  TxOut.Send(Byte);
  // A byte written while full has already reached the sink and the sent count; it just takes no
  // place in the queue.
  if (TxWaiting >= TxDepth) {
    ++TxWhileFull;
    return Misuse | SerialUartTxWhileFull;
  }
  if (TxBusyPolls != 0) {
    // Only a byte entering an empty queue starts the countdown. Restarting it for later ones would
    // delay the oldest; Status reloads it as each byte leaves.
    if (TxWaiting++ == 0) {
      TxBusyLeft = TxBusyPolls;
    }
  }
  return Misuse;
}

UINT32 SERIAL_UART_MODEL::Read(UINT32 Offset, UINT32 *Value) {
  switch (Offset) {
  case UART_STATUS.Offset:
    *Value = Status();
    return 0;
  case UART_INT_ENABLE.Offset:
    *Value = Enable;
    return 0;
  case UART_RX_DATA.Offset:
    // Tested before taking, because a 0 from Take could equally be a received byte.
    if (Rx.Waiting() == 0) {
      ++EmptyReads;
      *Value = 0;
      return SerialUartRxWhileEmpty;
    }
    *Value = Rx.Take(0);
    return 0;
  case UART_INT_CLEAR.Offset:
  case UART_TX_DATA.Offset:
    return SerialUartWrongDirection;
  default:
    return SerialUartNoRegister;
  }
}

UINT32 SERIAL_UART_MODEL::Write(UINT32 Offset, UINT32 Value) {
  switch (Offset) {
  case UART_INT_CLEAR.Offset:
    Pending &= ~Value;
    return 0;
  case UART_INT_ENABLE.Offset:
    Enable = Value;
    return 0;
  case UART_TX_DATA.Offset:
    return Transmit(Value);
  case UART_STATUS.Offset:
  case UART_RX_DATA.Offset:
    return SerialUartWrongDirection;
  default:
    return SerialUartNoRegister;
  }
}
