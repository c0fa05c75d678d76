// SPDX-License-Identifier: BSD-2-Clause-Patent
// The processor's performance monitor as an instruction counter: event counter 0 counts event
// 0x08 (instructions architecturally executed) at every privilege level, and the cycle counter
// runs beside it. Under QEMU with -icount shift=0 both advance by exactly one per instruction.
#pragma once

#include "firmware/Uefi.h"

// Starts the counters and tells whether event 0x08 advances (QEMU counts it only with -icount).
bool PmuCountsInstructions();
// Resets and starts both counters.
VOID PmuStart();

// Inline, so that a counted stretch costs the same few instructions wherever it is measured.
[[gnu::always_inline]] inline UINT32 PmuInstructions() {
  UINT32 Value;
  __asm__ volatile("mrc p15, 0, %0, c9, c13, 2" : "=r"(Value)::"memory");
  return Value;
}
[[gnu::always_inline]] inline UINT32 PmuCycles() {
  UINT32 Value;
  __asm__ volatile("mrc p15, 0, %0, c9, c13, 0" : "=r"(Value)::"memory");
  return Value;
}
