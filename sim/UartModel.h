// SPDX-License-Identifier: BSD-2-Clause-Patent
// One UART register block as the hardware behaves: RX_EMPTY clears when a byte arrives and sets
// when the last one is read; each transmitted byte waits in a transmit FIFO for a number of
// status polls before it leaves, TX_READY reading set only while that FIFO is empty and TX_FULL
// while it is full; the interrupt line is high while received data waits and any of the
// interrupt enable bits 0x206 is set.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Bus.h"

namespace sim {

class UartModel : public Device {
public:
  static constexpr uint32_t Status = 0x04, IntClear = 0x0C, IntEnable = 0x10, TxData = 0x14,
                            RxData = 0x18;
  static constexpr uint32_t TxReady = 1U << 2, RxEmpty = 1U << 4, TxFull = 1U << 7;
  static constexpr uint32_t IntMask = 0x206;
  static constexpr uint32_t BlockSize = 0x400;

  explicit UartModel(std::string Name) : Name(std::move(Name)) {}

  // These bytes arrive on the line.
  void Receive(const std::vector<uint8_t> &Bytes);
  void Receive(uint8_t Byte) { Receive(std::vector<uint8_t>{Byte}); }
  // What left the transmitter, in order.
  const std::vector<uint8_t> &Transmitted() const { return Sent; }
  void ClearTransmitted() { Sent.clear(); }
  size_t Waiting() const { return Rx.size(); }

  // Each transmitted byte stays in the transmit FIFO for this many status reads.
  void SetTxBusyPolls(unsigned Polls) { BusyPolls = Polls; }
  // Bytes the transmit FIFO holds; with 1, "not full" and "ready" are the same condition.
  void SetTxFifoDepth(unsigned Depth) { TxDepth = Depth; }
  void SetInterruptEnable(uint32_t Bits);
  uint32_t InterruptEnable() const { return Enable; }
  std::vector<uint32_t> ClearWrites() const { return Clears; }

  bool IrqLine() const { return (Enable & IntMask) != 0 && !Rx.empty(); }
  // Told whenever IrqLine may have changed.
  std::function<void()> LineChanged;
  // Told of each arrival, before the line changes.
  std::function<void(size_t Count)> Arrived;
  // Told of each transmitted byte as it leaves.
  std::function<void(uint8_t)> OnTransmit;

  // Status reads in a row with nothing else happening on the UART (no other access, no arrival,
  // no byte leaving) after which the poll counts as one that never ends: the program stops
  // with one line naming Poller's answer, before the run's records fill the memory.
  void SetPollLimit(uint64_t Reads) { PollLimit = Reads; }
  static constexpr uint64_t DefaultPollLimit = 1U << 20;
  // Who polls, for that line.
  std::function<std::string()> Poller;

  // As out of reset: nothing received, sent or pending, interrupts disabled, no test hook.
  void Reset();

  uint32_t Read(uint32_t Offset) override;
  void Write(uint32_t Offset, uint32_t Value) override;

private:
  void Notify();
  void Progress() { PollsInARow = 0; }

  std::string Name;
  std::deque<uint8_t> Rx;
  std::vector<uint8_t> Sent;
  std::vector<uint32_t> Clears;
  uint32_t Enable = 0;
  std::deque<uint8_t> TxPending;
  unsigned BusyPolls = 0;
  unsigned BusyLeft = 0;
  unsigned TxDepth = 1;
  uint64_t PollsInARow = 0;
  uint64_t PollLimit = DefaultPollLimit;
};

// The timer block: a bank of registers that answers reads with presets or what was written.
class TimerModel : public Device {
public:
  static constexpr uint32_t BlockSize = 0x100;
  TimerModel() : Registers(BlockSize / 4, 0) {}
  void Reset() { std::fill(Registers.begin(), Registers.end(), 0); }
  void Preset(uint32_t Offset, uint32_t Value) { Registers.at(Offset / 4) = Value; }
  uint32_t Register(uint32_t Offset) const { return Registers.at(Offset / 4); }
  uint32_t Read(uint32_t Offset) override { return Registers.at(Offset / 4); }
  void Write(uint32_t Offset, uint32_t Value) override { Registers.at(Offset / 4) = Value; }

private:
  std::vector<uint32_t> Registers;
};

} // namespace sim
