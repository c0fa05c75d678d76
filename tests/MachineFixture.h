// SPDX-License-Identifier: BSD-2-Clause-Patent
// Test support: the driver's module globals back at their image values, and a simulated
// machine with the boot services captured, as after the first step of start-up.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriverSupport.h"
#include "sim/Fault.h"
#include "sim/Machine.h"

class MachineTest : public ::testing::Test {
protected:
  explicit MachineTest(sim::MachineOptions Options = {});
  ~MachineTest() override;

  EFI_HANDLE Image() const { return M.Uefi.ImageHandle(); }
  EFI_SYSTEM_TABLE *System() { return M.Uefi.SystemTable(); }

  sim::Machine M;
};

// Collects simulation faults instead of failing the test, for tests that expect one.
class FaultCatcher {
public:
  FaultCatcher();
  ~FaultCatcher();
  std::vector<std::string> Faults;

private:
  sim::FaultHandler Previous;
};
