// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ports/CpuPort.h"

UINT32 CpuReadControl() {
  UINT32 Cpsr;
  __asm__ volatile("mrs %0, cpsr" : "=r"(Cpsr)::"memory");
  return Cpsr;
}

// Writes only the control field; the memory clobber keeps accesses inside a masked region.
VOID CpuWriteControl(UINT32 Control) {
  __asm__ volatile("msr cpsr_c, %0" ::"r"(Control) : "memory");
}
