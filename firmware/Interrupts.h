// Masking of the processor's IRQ line (CPSR bit 7); the FIQ bit is never touched.
#pragma once

#include "Uefi.h"

inline constexpr UINT32 CPSR_IRQ_MASK = 0x80;

BOOLEAN CpuIrqEnabled();
VOID CpuIrqDisable();
VOID CpuIrqEnable();

// Masks IRQs and returns whether they were enabled before.
BOOLEAN InterruptsSaveAndDisable();
// Returns the mask to the state that InterruptsSaveAndDisable reported.
BOOLEAN InterruptsRestore(BOOLEAN State);
