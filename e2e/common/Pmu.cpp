// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Pmu.h"

namespace {

constexpr UINT32 InstructionsEvent = 0x08;
constexpr UINT32 PmcrEnable = 1U << 0, PmcrResetEvents = 1U << 1, PmcrResetCycles = 1U << 2;
constexpr UINT32 Counter0 = 1U << 0, CycleCounter = 1U << 31;

} // namespace

// The event ID register is not there on every core QEMU offers: an unimplemented event simply
// does not advance, so a run of known length shows whether the counter works.
bool PmuCountsInstructions() {
  PmuStart();
  UINT32 Before = PmuInstructions();
  __asm__ volatile("nop\n\tnop\n\tnop\n\tnop" ::: "memory");
  return PmuInstructions() != Before;
}

VOID PmuStart() {
  // Counter 0 selected for good: PmuInstructions reads the selected counter.
  __asm__ volatile("mcr p15, 0, %0, c9, c12, 5" ::"r"(0U));
  // Type 0x08 with no level filtered out.
  __asm__ volatile("mcr p15, 0, %0, c9, c13, 1" ::"r"(InstructionsEvent));
  __asm__ volatile("mcr p15, 0, %0, c9, c12, 1" ::"r"(Counter0 | CycleCounter));
  __asm__ volatile(
      "mcr p15, 0, %0, c9, c12, 0" ::"r"(PmcrEnable | PmcrResetEvents | PmcrResetCycles));
  __asm__ volatile("isb" ::: "memory");
}
