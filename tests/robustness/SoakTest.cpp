// SPDX-License-Identifier: BSD-2-Clause-Patent
// The line-rate soak at a few Read periods per rate: no loss up to the ring's fill time, and
// beyond it the loss the model gives. Each case runs LSD_SOAK_SECONDS simulated seconds (a few by
// default, to keep the suite short; lsd-soak runs the full minute).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "Soak.h"

namespace {

constexpr uint64_t DefaultSeconds = 2;

uint64_t Seconds() {
  const char *Text = std::getenv("LSD_SOAK_SECONDS");
  return Text != nullptr && *Text != '\0' ? std::strtoull(Text, nullptr, 0) : DefaultSeconds;
}

class SoakTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(SoakTest, NothingIsLostUpToTheFillTimeAndTheModelsLossBeyond) {
  const uint64_t Baud = GetParam();
  const uint64_t Fill = FillTimeNs(Baud);
  const uint64_t FillMs = Fill / NanosecondsPerMillisecond;
  const uint64_t Duration = Seconds() * NanosecondsPerSecond;
  std::cout << "soak at " << Baud << " baud: " << Seconds()
            << " simulated s per case (LSD_SOAK_SECONDS=60 for the full minute)\n";

  struct CASE {
    std::string Name;
    uint64_t PeriodNs;
  };
  auto Ms = [](uint64_t N) {
    return CASE{std::to_string(N) + " ms", N * NanosecondsPerMillisecond};
  };
  // Whole milliseconds on both sides of the fill time, and the fill time to the microsecond,
  // which fills the ring exactly in some periods.
  std::vector<CASE> Cases = {
      {"a quarter of the fill time", std::max<uint64_t>(Fill / 4000, 1) * 1000}};
  if (FillMs > 0) {
    Cases.push_back(Ms(FillMs));
  }
  Cases.push_back({"the fill time", std::max<uint64_t>(Fill / 1000, 1) * 1000});
  Cases.push_back(Ms(FillMs + 1));
  Cases.push_back(Ms(3 * (FillMs + 1)));
  for (const CASE &C : Cases) {
    SCOPED_TRACE("Read every " + C.Name);
    SoakResult R = Soak(Via::Hardware, Baud, C.PeriodNs, Duration);
    ASSERT_EQ(R.Problem, "");
    EXPECT_EQ(R.Lost, R.ModelLost);
    if (C.PeriodNs <= Fill) {
      EXPECT_EQ(R.Lost, 0U);
    } else {
      EXPECT_GT(R.ModelLost, 0U) << "a period beyond the fill time overflows the ring";
    }
    std::cout << "  Read every " << C.Name << ": " << R.Arrived << " bytes arrived, " << R.Lost
              << " lost, the model " << R.ModelLost << ", at most " << R.MostInAPeriod
              << " in a period\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, SoakTest, ::testing::Values(115200, 1500000, 3000000),
                         [](const auto &Info) { return std::to_string(Info.param) + "Baud"; });

} // namespace
