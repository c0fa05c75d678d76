// SPDX-License-Identifier: BSD-2-Clause-Patent
// The CPU port backed by the live simulated machine's processor.
#include "ports/CpuPort.h"
#include "sim/Machine.h"

UINT32 CpuReadControl() {
  return sim::Machine::Live().Processor.ReadControl();
}

VOID CpuWriteControl(UINT32 Control) {
  sim::Machine::Live().Processor.WriteControl(Control);
}
