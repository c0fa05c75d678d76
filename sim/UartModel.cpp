#include "UartModel.h"

#include "Fault.h"

namespace sim {

void UartModel::Notify() {
  if (LineChanged) {
    LineChanged();
  }
}

void UartModel::Receive(const std::vector<uint8_t> &Bytes) {
  Rx.insert(Rx.end(), Bytes.begin(), Bytes.end());
  Notify();
}

void UartModel::SetInterruptEnable(uint32_t Bits) {
  Enable = Bits;
  Notify();
}

uint32_t UartModel::Read(uint32_t Offset) {
  switch (Offset) {
  case Status: {
    uint32_t Bits = Rx.empty() ? RxEmpty : 0;
    if (BusyLeft > 0) {
      --BusyLeft;
      Bits |= TxFull;
    } else {
      Bits |= TxReady;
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
  switch (Offset) {
  case IntClear:
    Clears.push_back(Value);
    return;
  case IntEnable:
    SetInterruptEnable(Value);
    return;
  case TxData:
    if (BusyLeft > 0) {
      Fault(Name + ": TX_DATA written while the transmitter is busy");
    }
    if (Value > 0xFF) {
      Fault(Name + ": TX_DATA written with more than a byte: " + Hex(Value));
    }
    Sent.push_back(static_cast<uint8_t>(Value));
    BusyLeft = BusyPolls;
    if (OnTransmit) {
      OnTransmit(static_cast<uint8_t>(Value));
    }
    return;
  default:
    Fault(Name + ": write of register " + Hex(Offset) + ", which is read-only or not modelled");
  }
}

} // namespace sim
