// SPDX-License-Identifier: BSD-2-Clause-Patent
// Runs the tests with simulation faults reported as failures of the test that caused them.
#include <gtest/gtest.h>

#include "sim/Fault.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  sim::SetFaultHandler(
      [](const std::string &Message) { ADD_FAILURE() << "simulation: " << Message; });
  return RUN_ALL_TESTS();
}
