// SPDX-License-Identifier: BSD-2-Clause-Patent
// Another caller at a chosen point: a call made from the arrival timer's interrupt, with the
// interrupt ended, at a counter value or once IRQs are unmasked after the Nth access to a
// register.
#include "ArmTimer.h"
#include "EmulatorParts.h"

namespace {

// Due at Due once armed, or after AfterLeft more accesses to Register.
struct PREEMPTION {
  EMU_PREEMPT Call;
  bool Armed;
  UINT64 Due;
  EMU_REGISTER Register;
  UINT32 AfterLeft;
};
constinit PREEMPTION Preempt = {};

} // namespace

bool EmuPreemptArmed(UINT64 *Due) {
  *Due = Preempt.Due;
  return Preempt.Armed;
}

VOID EmuPreemptIfDue() {
  if (!Preempt.Armed || ArmCounter() < Preempt.Due) {
    return;
  }
  EMU_PREEMPT Call = Preempt.Call;
  Preempt.Armed = false;
  Preempt.Call = nullptr;
  EmuDeliverDue();
  Call();
}

VOID EmuPreemptCount(EMU_REGISTER Register) {
  if (Preempt.AfterLeft != 0 && Register == Preempt.Register && --Preempt.AfterLeft == 0) {
    Preempt.Due = 0;
    Preempt.Armed = true;
    EmuDeliverDue();
  }
}

VOID EmuPreemptAt(UINT64 Counter, EMU_PREEMPT Call) {
  UINT32 Cpsr = MaskInterrupts();
  Preempt.Call = Call;
  Preempt.Due = Counter;
  Preempt.AfterLeft = 0;
  Preempt.Armed = true;
  EmuDeliverDue();
  RestoreInterrupts(Cpsr);
}

VOID EmuPreemptAfter(EMU_REGISTER Register, UINT32 Nth, EMU_PREEMPT Call) {
  UINT32 Cpsr = MaskInterrupts();
  Preempt.Call = Call;
  Preempt.Register = Register;
  Preempt.AfterLeft = Nth;
  Preempt.Armed = false;
  RestoreInterrupts(Cpsr);
}

VOID EmuPreemptCancel() {
  UINT32 Cpsr = MaskInterrupts();
  Preempt.Call = nullptr;
  Preempt.AfterLeft = 0;
  Preempt.Armed = false;
  EmuDeliverDue();
  RestoreInterrupts(Cpsr);
}
