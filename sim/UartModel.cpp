// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "UartModel.h"

#include "Fault.h"

namespace sim {

UartModel::UartModel(std::string Name) : Name(std::move(Name)) {
  // The lambda captures nothing and reaches this object through Context. That is why copying is
  // deleted: a copied sink would still point at the first object.
  Model.SetTxSink(
      [](VOID *Context, UINT8 Byte) {
        auto *Self = static_cast<UartModel *>(Context);
        Self->Sent.push_back(Byte);
        if (Self->OnTransmit) {
          Self->OnTransmit(Byte);
        }
      },
      this);
}

void UartModel::Notify() {
  if (LineChanged) {
    LineChanged();
  }
}

void UartModel::Receive(uint8_t Byte) {
  if (Arrived) {
    Arrived(1);
  }
  bool WasHigh = Model.InterruptLine();
  Model.Receive(Byte);
  Progress();
  // Only a low-to-high change is passed on; a byte arriving while the line is already high
  // notifies nobody. Arrived ran earlier, so the journal shows the arrival before any interrupt it
  // causes.
  if (!WasHigh && Model.InterruptLine()) {
    Notify();
  }
}

void UartModel::Receive(const std::vector<uint8_t> &Bytes) {
  for (uint8_t Byte : Bytes) {
    Receive(Byte);
  }
}

void UartModel::Reset() {
  Model.Reset();
  Sent.clear();
  Clears.clear();
  PollsInARow = 0;
  PollLimit = DefaultPollLimit;
  OnTransmit = nullptr;
}

void UartModel::SetInterruptEnable(uint32_t Bits) {
  Model.SetInterruptEnable(Bits);
  // Told unconditionally, because enabling a cause that is already latched can raise the line with
  // no new arrival.
  Notify();
}

// Misuse is a set of bits, each tested on its own. Value is used only for the too-wide transmit
// write, so Read passes 0.
void UartModel::Report(uint32_t Misuse, uint32_t Offset, uint32_t Value, bool IsWrite) const {
  if ((Misuse & SerialUartNoRegister) != 0) {
    Fault(Name + ": " + (IsWrite ? "write" : "read") + " of register " + Hex(Offset) +
          ", which is not modelled");
  }
  if ((Misuse & SerialUartWrongDirection) != 0) {
    Fault(Name + ": " + (IsWrite ? "write" : "read") + " of register " + Hex(Offset) +
          (IsWrite ? ", which is read-only" : ", which is write-only"));
  }
  if ((Misuse & SerialUartRxWhileEmpty) != 0) {
    Fault(Name + ": RX_DATA read while RX_EMPTY is set");
  }
  if ((Misuse & SerialUartTxWhileFull) != 0) {
    Fault(Name + ": TX_DATA written while the transmit FIFO is full");
  }
  if ((Misuse & SerialUartTxWide) != 0) {
    Fault(Name + ": TX_DATA written with more than a byte: " + Hex(Value));
  }
}

uint32_t UartModel::Read(uint32_t Offset) {
  uint32_t TxBefore = Model.TxWaitingCount();
  // The count includes this read and is checked before the model is touched: with a limit of 3,
  // the third status read in a row stops the program.
  if (Offset != UART_STATUS.Offset) {
    Progress();
  } else if (++PollsInARow >= PollLimit) {
    Fatal(Name + ": " + (Poller ? Poller() : std::string("the driver")) + " did not return after " +
          std::to_string(PollsInARow) + " status reads, with nothing changing on the UART");
  }
  UINT32 Value = 0;
  Report(Model.Read(Offset, &Value), Offset, 0, false);
  // A byte that left the transmit FIFO is something happening on the UART.
  if (Model.TxWaitingCount() != TxBefore) {
    Progress();
  }
  return Value;
}

void UartModel::Write(uint32_t Offset, uint32_t Value) {
  Progress();
  UINT32 Misuse = Model.Write(Offset, Value);
  // A clear write that the model reports as misuse is not kept for ClearWrites.
  if (Offset == UART_INT_CLEAR.Offset && Misuse == 0) {
    Clears.push_back(Value);
  }
  Report(Misuse, Offset, Value, true);
  if (Offset == UART_INT_CLEAR.Offset || Offset == UART_INT_ENABLE.Offset) {
    Notify();
  }
}

} // namespace sim
