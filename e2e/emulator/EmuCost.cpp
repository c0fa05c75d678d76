// SPDX-License-Identifier: BSD-2-Clause-Patent
// What an emulated access costs: the cycles the trap handler spends on each recorded access, and
// the cost of a trap measured against the same access to plain memory, with the emulation quiet.
#include "EmulatorParts.h"
#include "e2e/common/ArmTimer.h"

constinit bool EmuQuiet = false;

namespace {

constexpr UINT32 CostRounds = 8;

// Cycles (instructions under -icount) spent inside the handler on recorded accesses.
constinit UINT32 TrapInside = 0;

UINT32 TimeAccesses(UINTN Address, bool Write, UINT32 Value) {
  auto *Word = reinterpret_cast<volatile UINT32 *>(Address);
  UINT32 Start = EmuCycles();
  for (UINT32 I = 0; I < CostRounds; ++I) {
    if (Write) {
      *Word = Value;
    } else {
      (VOID) * Word;
    }
  }
  return EmuCycles() - Start;
}

} // namespace

VOID EmuCountInside(UINT32 Entered) {
  TrapInside += EmuCycles() - Entered;
}

UINT32 EmuTrapInside() {
  return TrapInside;
}

UINT32 EmuTrapCost(EMU_REGISTER Register, bool Write) {
  static constinit volatile UINT32 Plain = 0;
  UINT32 Cpsr = MaskInterrupts();
  EmuQuiet = true;
  UINT32 Trapped = TimeAccesses(EmuAddressOf(Register), Write, 0);
  UINT32 Untrapped = TimeAccesses(reinterpret_cast<UINTN>(&Plain), Write, 0);
  EmuQuiet = false;
  RestoreInterrupts(Cpsr);
  return (Trapped - Untrapped) / CostRounds;
}
