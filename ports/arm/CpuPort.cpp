// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ports/CpuPort.h"

unsigned int CpuReadControl() {
  unsigned int Cpsr;
  __asm__ volatile("mrs %0, cpsr" : "=r"(Cpsr)::"memory");
  return Cpsr;
}

// Writes only the control field; the memory clobber keeps accesses inside a masked region.
void CpuWriteControl(unsigned int Control) {
  __asm__ volatile("msr cpsr_c, %0" ::"r"(Control) : "memory");
}
