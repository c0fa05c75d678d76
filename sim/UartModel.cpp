// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "UartModel.h"

#include "Fault.h"

namespace sim {

void UartModel::Notify() {
  if (LineChanged) {
    LineChanged();
  }
}

void UartModel::Receive(const std::vector<uint8_t> &Bytes) {
  if (Arrived) {
    Arrived(Bytes.size());
  }
  Rx.insert(Rx.end(), Bytes.begin(), Bytes.end());
  Progress();
  Notify();
}

void UartModel::Reset() {
  Rx.clear();
  Sent.clear();
  Clears.clear();
  Enable = 0;
  TxPending.clear();
  BusyPolls = 0;
  BusyLeft = 0;
  TxDepth = 1;
  PollsInARow = 0;
  PollLimit = DefaultPollLimit;
  OnTransmit = nullptr;
}

void UartModel::SetInterruptEnable(uint32_t Bits) {
  Enable = Bits;
  Notify();
}

uint32_t UartModel::Read(uint32_t Offset) {
  if (Offset != Status) {
    Progress();
  } else if (++PollsInARow >= PollLimit) {
    Fatal(Name + ": " + (Poller ? Poller() : std::string("the driver")) + " did not return after " +
          std::to_string(PollsInARow) + " status reads, with nothing changing on the UART");
  }
  switch (Offset) {
  case Status: {
    uint32_t Bits = (Rx.empty() ? RxEmpty : 0) | (TxPending.empty() ? TxReady : 0) |
                    (TxPending.size() >= TxDepth ? TxFull : 0);
    // Time passes with each poll: the oldest waiting byte leaves once its polls are done.
    if (!TxPending.empty() && --BusyLeft == 0) {
      TxPending.pop_front();
      Progress();
      BusyLeft = BusyPolls;
    }
    return Bits;
  }
  case IntEnable:
    return Enable;
  case RxData: {
    if (Rx.empty()) {
      Fault(Name + ": RX_DATA read while RX_EMPTY is set");
      return 0;
    }
    uint8_t Byte = Rx.front();
    Rx.pop_front();
    Notify();
    return Byte;
  }
  default:
    Fault(Name + ": read of register " + Hex(Offset) + ", which is write-only or not modelled");
    return 0;
  }
}

void UartModel::Write(uint32_t Offset, uint32_t Value) {
  Progress();
  switch (Offset) {
  case IntClear:
    Clears.push_back(Value);
    return;
  case IntEnable:
    SetInterruptEnable(Value);
    return;
  case TxData:
    if (TxPending.size() >= TxDepth) {
      Fault(Name + ": TX_DATA written while the transmit FIFO is full");
    }
    if (Value > 0xFF) {
      Fault(Name + ": TX_DATA written with more than a byte: " + Hex(Value));
    }
    Sent.push_back(static_cast<uint8_t>(Value));
    if (BusyPolls > 0) {
      if (TxPending.empty()) {
        BusyLeft = BusyPolls;
      }
      TxPending.push_back(static_cast<uint8_t>(Value));
    }
    if (OnTransmit) {
      OnTransmit(static_cast<uint8_t>(Value));
    }
    return;
  default:
    Fault(Name + ": write of register " + Hex(Offset) + ", which is read-only or not modelled");
  }
}

} // namespace sim
