// SPDX-License-Identifier: BSD-2-Clause-Patent
// Another caller at a chosen point: a call made from the arrival timer's interrupt, with the
// interrupt ended, at a counter value or once IRQs are unmasked after the Nth access to a
// register. The arrivals own that timer; this file counts the accesses and asks them for the
// call.
#include "EmulatorParts.h"
#include "e2e/common/ArmTimer.h"

namespace {

// A call to make after AfterLeft more accesses to Register; the arrivals' timer makes it.
struct PREEMPTION {
  EMU_PREEMPT Call;
  EMU_REGISTER Register;
  UINT32 AfterLeft;
};
constinit PREEMPTION Preempt = {};

} // namespace

VOID EmuPreemptCount(EMU_REGISTER Register) {
  if (Preempt.AfterLeft != 0 && Register == Preempt.Register && --Preempt.AfterLeft == 0) {
    EmuCallAt(0, Preempt.Call);
  }
}

VOID EmuPreemptAt(UINT64 Counter, EMU_PREEMPT Call) {
  UINT32 Cpsr = MaskInterrupts();
  Preempt.AfterLeft = 0;
  EmuCallAt(Counter, Call);
  RestoreInterrupts(Cpsr);
}

VOID EmuPreemptAfter(EMU_REGISTER Register, UINT32 Nth, EMU_PREEMPT Call) {
  UINT32 Cpsr = MaskInterrupts();
  Preempt = {Call, Register, Nth};
  EmuCallAt(0, nullptr);
  RestoreInterrupts(Cpsr);
}

VOID EmuPreemptCancel() {
  UINT32 Cpsr = MaskInterrupts();
  Preempt.AfterLeft = 0;
  EmuCallAt(0, nullptr);
  RestoreInterrupts(Cpsr);
}
