// SPDX-License-Identifier: BSD-2-Clause-Patent
// The processor's status register as the driver sees it. The IRQ bit gates delivery: a pending
// interrupt is taken the moment the bit clears, and the handler runs with it set, as on ARM.
#pragma once

#include <cstdint>
#include <functional>

#include "Journal.h"

namespace sim {

class Cpu {
public:
  static constexpr uint32_t IrqBit = 0x80, FiqBit = 0x40, ModeSvc = 0x13;

  explicit Cpu(Journal &Log) : Log(Log) {}

  uint32_t ReadControl() const { return Cpsr & 0xFF; }
  // The driver's write of the control field; journalled when the IRQ bit changes.
  void WriteControl(uint32_t Control);

  bool IrqMasked() const { return (Cpsr & IrqBit) != 0; }
  // Sets the mask as firmware would before calling the driver; not journalled.
  void SetIrqMasked(bool Masked);
  unsigned MaskChanges() const { return Changes; }

  // Runs Handler as an IRQ exception: IRQ masked on entry, the previous state back on return.
  void TakeIrq(const std::function<void()> &Handler);
  bool InIrq() const { return Depth > 0; }
  // As out of reset: supervisor mode, IRQs enabled, no test hook.
  void Reset() {
    Cpsr = ModeSvc;
    Changes = 0;
    Depth = 0;
    AfterMaskChange = nullptr;
  }

  // Asked to deliver whatever is pending whenever IRQs become unmasked.
  std::function<void()> Unmasked;
  // Called after each journalled mask change, for tests that act between two steps.
  std::function<void()> AfterMaskChange;

private:
  Journal &Log;
  uint32_t Cpsr = ModeSvc;
  unsigned Changes = 0;
  unsigned Depth = 0;
};

} // namespace sim
