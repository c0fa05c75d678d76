// SPDX-License-Identifier: BSD-2-Clause-Patent
// The CPU's generic timers and IRQ mask, as the test application uses them: the counter of the
// timer the firmware leaves alone times the emulated arrivals, and the application's waits.
#pragma once

#include "E2eUefi.h"

// The virtual timer until ArmTimerChoose picks one.
inline constinit bool ArmTimerVirtual = true;
// Counter ticks per second, read by ArmTimerChoose (0 before).
inline constinit UINT64 ArmTimerFrequency = 0;

// Picks the generic timer the firmware does not run on and stops it; its interrupt in *Irq.
// False, with Why set, when the firmware runs on both.
bool ArmTimerChoose(UINTN *Irq, const char **Why);

// The chosen timer's counter now.
inline UINT64 ArmCounter() {
  UINT32 Low;
  UINT32 High;
  __asm__ volatile("isb" ::: "memory");
  if (ArmTimerVirtual) {
    __asm__ volatile("mrrc p15, 1, %0, %1, c14" : "=r"(Low), "=r"(High));
  } else {
    __asm__ volatile("mrrc p15, 0, %0, %1, c14" : "=r"(Low), "=r"(High));
  }
  return (UINT64{High} << 32) | Low;
}

// The chosen timer fires when its counter reaches Compare; Control 1: enabled, not masked; 0: off.
inline VOID ArmTimerSet(UINT64 Compare, UINT32 Control) {
  auto Low = static_cast<UINT32>(Compare);
  auto High = static_cast<UINT32>(Compare >> 32);
  if (ArmTimerVirtual) {
    __asm__ volatile("mcrr p15, 3, %0, %1, c14\n\tmcr p15, 0, %2, c14, c3, 1\n\tisb" ::"r"(Low),
                     "r"(High), "r"(Control)
                     : "memory");
  } else {
    __asm__ volatile("mcrr p15, 2, %0, %1, c14\n\tmcr p15, 0, %2, c14, c2, 1\n\tisb" ::"r"(Low),
                     "r"(High), "r"(Control)
                     : "memory");
  }
}

// Masks IRQs; the state before, for RestoreInterrupts.
inline UINT32 MaskInterrupts() {
  UINT32 Cpsr;
  __asm__ volatile("mrs %0, cpsr\n\tcpsid i" : "=r"(Cpsr)::"memory");
  return Cpsr;
}
inline VOID RestoreInterrupts(UINT32 Cpsr) {
  if ((Cpsr & 0x80) == 0) {
    __asm__ volatile("cpsie i" ::: "memory");
  }
}
