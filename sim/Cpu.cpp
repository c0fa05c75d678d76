// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Cpu.h"

#include "Fault.h"

namespace sim {

// Clearing the IRQ bit through WriteControl or SetIrqMasked calls Unmasked to deliver pending
// interrupts. Only WriteControl counts and journals changes. TakeIrq sets and restores the bit
// directly, so it does neither.
void Cpu::WriteControl(uint32_t Control) {
  uint32_t Old = Cpsr;
  if (((Old ^ Control) & ~IrqBit & 0xFF) != 0) {
    Fault("status register write changes bits other than the IRQ mask: " + Hex(Old & 0xFF) +
          " -> " + Hex(Control & 0xFF));
  }
  Cpsr = (Cpsr & ~0xFFU) | (Control & 0xFF);
  if (((Old ^ Cpsr) & IrqBit) == 0) {
    return;
  }
  ++Changes;
  Log.Add({IrqMasked() ? Entry::IrqMasked : Entry::IrqUnmasked});
  if (AfterMaskChange) {
    AfterMaskChange();
  }
  // The mask is tested afresh, since the hook above may have set it again.
  if (!IrqMasked() && Unmasked) {
    Unmasked();
  }
}

void Cpu::SetIrqMasked(bool Masked) {
  Cpsr = Masked ? (Cpsr | IrqBit) : (Cpsr & ~IrqBit);
  if (!Masked && Unmasked) {
    Unmasked();
  }
}

void Cpu::TakeIrq(const std::function<void()> &Handler) {
  uint32_t Saved = Cpsr;
  Cpsr |= IrqBit;
  ++Depth;
  Handler();
  --Depth;
  // A handler entered from 0x13 must end at 0x93, with any masking of its own undone.
  if ((Cpsr & 0xFF) != ((Saved & 0xFF) | IrqBit)) {
    Fault("interrupt handler returned with the status register changed: " + Hex(Cpsr & 0xFF));
  }
  Cpsr = Saved;
}

} // namespace sim
