// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ArmTimer.h"

namespace {

constexpr UINTN VirtualTimerIrq = 27;
constexpr UINTN PhysicalTimerIrq = 30;

UINT32 ReadFrequency() {
  UINT32 Value;
  __asm__ volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(Value));
  return Value;
}
UINT32 ReadVirtualControl() {
  UINT32 Value;
  __asm__ volatile("mrc p15, 0, %0, c14, c3, 1" : "=r"(Value));
  return Value;
}
UINT32 ReadPhysicalControl() {
  UINT32 Value;
  __asm__ volatile("mrc p15, 0, %0, c14, c2, 1" : "=r"(Value));
  return Value;
}

} // namespace

bool ArmTimerChoose(UINTN *Irq, const char **Why) {
  ArmTimerFrequency = ReadFrequency();
  bool VirtualBusy = (ReadVirtualControl() & 1) != 0;
  bool PhysicalBusy = (ReadPhysicalControl() & 1) != 0;
  if (VirtualBusy && PhysicalBusy) {
    *Why = "the firmware uses both generic timers";
    return false;
  }
  // The physical timer unless the firmware runs on it: a driver dispatched before the
  // firmware's timer driver finds both idle, and that driver then runs on the virtual one.
  ArmTimerVirtual = PhysicalBusy;
  *Irq = ArmTimerVirtual ? VirtualTimerIrq : PhysicalTimerIrq;
  ArmTimerSet(0, 0);
  return true;
}
