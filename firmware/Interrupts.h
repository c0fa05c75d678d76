// SPDX-License-Identifier: BSD-2-Clause-Patent
// Masking of the processor's IRQ line (CPSR bit 7); the FIQ bit is never touched.
//
// "IRQs masked" is a capability for clang's thread-safety analysis: state that may change only
// with IRQs masked is declared IRQ_GUARDED, and an IRQS_MASKED object holds the capability from
// its construction to the end of its scope. Changing such state anywhere else fails to compile.
#pragma once

#include "Uefi.h"
#include "ports/CpuPort.h"

#define LSD_CAPABILITY(Name) __attribute__((capability(Name)))
#define LSD_SCOPED_CAPABILITY __attribute__((scoped_lockable))
#define LSD_GUARDED_BY(Capability) __attribute__((guarded_by(Capability)))
#define LSD_ACQUIRE(Capability) __attribute__((acquire_capability(Capability)))
#define LSD_RELEASE() __attribute__((release_capability()))
// For code that the analysis cannot follow; each use says why it is sound.
#define LSD_NO_MASK_CHECK __attribute__((no_thread_safety_analysis))

inline constexpr UINT32 CPSR_IRQ_MASK = 0x80;

// The capability itself: no data, only a name for the analysis.
struct LSD_CAPABILITY("IRQs masked") IRQ_MASK {};
extern IRQ_MASK IrqMask;

#define IRQ_GUARDED LSD_GUARDED_BY(IrqMask)

// Masks IRQs on construction and, on leaving the scope, writes back the control field it found,
// so that a stretch begun with IRQs masked ends masked. One read and two writes of the field.
class LSD_SCOPED_CAPABILITY IRQS_MASKED {
public:
  [[gnu::always_inline]] IRQS_MASKED() LSD_ACQUIRE(IrqMask) : Saved(CpuReadControl()) {
    CpuWriteControl(Saved | CPSR_IRQ_MASK);
  }
  [[gnu::always_inline]] ~IRQS_MASKED() LSD_RELEASE() { CpuWriteControl(Saved); }
  IRQS_MASKED(const IRQS_MASKED &) = delete;
  IRQS_MASKED &operator=(const IRQS_MASKED &) = delete;

private:
  UINT32 Saved;
};
