// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "MachineFixture.h"

#include "LegacySerialDxe/ModuleEntry.h"

// Resets driver globals before and after each test, and diverts simulation faults into a list for
// a catcher's lifetime.
MachineTest::MachineTest(sim::MachineOptions Options) : M(Options) {
  ResetDriverGlobals();
  CaptureServiceTables(Image(), System());
}

MachineTest::~MachineTest() {
  ResetDriverGlobals();
}

FaultCatcher::FaultCatcher()
    : Previous(sim::SetFaultHandler([this](const std::string &M) { Faults.push_back(M); })) {}

FaultCatcher::~FaultCatcher() {
  // The installed lambda captures this, so it must be replaced before Faults is destroyed.
  sim::SetFaultHandler(Previous);
}
