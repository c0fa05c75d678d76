// SPDX-License-Identifier: BSD-2-Clause-Patent
// One UART register block on the simulated bus: the device model the firmware boot runs too
// (devices/SerialUartModel.h: a 16-byte receive FIFO that overruns, latched interrupt causes,
// a transmit FIFO of settable depth whose bytes leave after a number of status polls), with the
// journal, the interrupt line's wiring, the clear writes kept for tests and a poll limit. Every
// misuse the model reports is a sim::Fault.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Bus.h"
#include "devices/SerialUartModel.h"

namespace sim {

class UartModel : public Device {
public:
  static constexpr uint32_t TxReady = TX_READY, RxEmpty = RX_EMPTY, TxFull = TX_FULL;
  static constexpr uint32_t IntMask = UART_INT_MASK;
  static constexpr uint32_t BlockSize = SerialUartBlockSize;

  explicit UartModel(std::string Name);
  UartModel(const UartModel &) = delete;
  UartModel &operator=(const UartModel &) = delete;

  // These bytes arrive on the line one at a time, the interrupt line updated after each: with
  // IRQs unmasked the CPU takes the interrupt between two arrivals, as on the board. Those that
  // find the receive FIFO full are lost.
  void Receive(const std::vector<uint8_t> &Bytes);
  void Receive(uint8_t Byte);
  // What left the transmitter, in order.
  const std::vector<uint8_t> &Transmitted() const { return Sent; }
  void ClearTransmitted() { Sent.clear(); }
  size_t Waiting() const { return Model.RxWaiting(); }
  uint32_t RxDepth() const { return Model.RxDepth(); }
  uint32_t Lost() const { return Model.RxLost(); }
  uint32_t MostWaiting() const { return Model.RxMostWaiting(); }
  uint32_t PendingCauses() const { return Model.PendingCauses(); }

  // Each transmitted byte stays in the transmit FIFO for this many status reads.
  void SetTxBusyPolls(unsigned Polls) { Model.SetTxBusyPolls(Polls); }
  // Bytes the transmit FIFO holds; with 1, "not full" and "ready" are the same condition.
  void SetTxFifoDepth(unsigned Depth) { Model.SetTxDepth(Depth); }
  void SetInterruptEnable(uint32_t Bits);
  uint32_t InterruptEnable() const { return Model.InterruptEnable(); }
  std::vector<uint32_t> ClearWrites() const { return Clears; }

  bool IrqLine() const { return Model.InterruptLine(); }
  // Told whenever IrqLine may have changed.
  std::function<void()> LineChanged;
  // Told of each arrival, before the line changes.
  std::function<void(size_t Count)> Arrived;
  // Told of each transmitted byte as it is written.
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
  void Report(uint32_t Misuse, uint32_t Offset, uint32_t Value, bool IsWrite) const;

  std::string Name;
  SERIAL_UART_MODEL Model;
  std::vector<uint8_t> Sent;
  std::vector<uint32_t> Clears;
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
