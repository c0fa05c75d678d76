// SPDX-License-Identifier: BSD-2-Clause-Patent
// EXPECT_STATUS / ASSERT_STATUS: EXPECT_EQ / ASSERT_EQ for EFI_STATUS values that print a
// mismatch by name and in hex, as the journal does, instead of as a 64-bit decimal.
#pragma once

#include <gtest/gtest.h>

#include "firmware/Uefi.h"
#include "sim/Fault.h"

namespace lsdtest {

inline ::testing::AssertionResult StatusEq(const char *ActualText, const char *ExpectedText,
                                           EFI_STATUS Actual, EFI_STATUS Expected) {
  if (Actual == Expected) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "Expected: " << ActualText << " is " << ExpectedText << ", "
         << sim::StatusText(Expected) << "\n  Actual: " << sim::StatusText(Actual);
}

} // namespace lsdtest

#define EXPECT_STATUS(Actual, Expected) EXPECT_PRED_FORMAT2(::lsdtest::StatusEq, Actual, Expected)
#define ASSERT_STATUS(Actual, Expected) ASSERT_PRED_FORMAT2(::lsdtest::StatusEq, Actual, Expected)
