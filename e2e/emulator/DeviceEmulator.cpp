// SPDX-License-Identifier: BSD-2-Clause-Patent
// The emulator's start: the registers, the arrival timer, the data-abort handler and the trapped
// pages, in that order. The parts are described in EmulatorParts.h.
#include "DeviceEmulator.h"

#include "EmulatorParts.h"
#include "e2e/common/ArmTimer.h"
#include "e2e/common/Pmu.h"
#include "e2e/common/Report.h"

bool EmuStart(const EMU_CONFIG &Setup, const char **Why) {
  EmuSetup = Setup;
  if (!EmuTrapStart(Why)) {
    return false;
  }
  if (!EmuAllocate()) {
    *Why = "no pool for the transmit capture";
    return false;
  }
  UINTN ArrivalIrq = 0;
  if (!EmuArrivalsStart(&ArrivalIrq, Why) || !EmuTrapArm(Why)) {
    return false;
  }
  PmuStart();
  Info()
      .S("emulator: UART at ")
      .X(Setup.UartAddress)
      .S(", timer block at ")
      .X(Setup.TimerAddress)
      .Emit();
  Info()
      .S("emulator: arrivals on the ")
      .S(ArmTimerVirtual ? "virtual" : "physical")
      .S(" timer (interrupt ")
      .D(ArrivalIrq)
      .S("), counter ")
      .D(ArmTimerFrequency)
      .S(" Hz")
      .Emit();
  return true;
}

UINT64 EmuCounterFrequency() {
  return ArmTimerFrequency;
}

UINT64 EmuCounter() {
  return ArmCounter();
}
