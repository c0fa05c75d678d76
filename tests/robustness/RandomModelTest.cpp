// SPDX-License-Identifier: BSD-2-Clause-Patent
// Long seeded runs of random operations, each step checked against the model. A failure names
// its seed and step and how to replay exactly that run:
//   LSD_RANDOM_SEED=<seed> [LSD_RANDOM_STEPS=<steps>] lsd-robustness-tests --gtest_filter=...
// LSD_RANDOM_SEEDS and LSD_RANDOM_STEPS also set how many seeds (from 1) and steps a run has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "Operations.h"

namespace {

// Drives one SerialRig per seed with operations from RandomOperations and stops at the first step
// for which Apply reports a mismatch. The environment sets the seeds and steps, and the defaults
// here apply otherwise. Totals gathered over all seeds then show that the runs did overflow the
// ring and that arrivals did land inside operations.
constexpr uint64_t DefaultSeeds = 6;
constexpr uint64_t DefaultSteps = 20000;

// Unset and empty both give Default. Base 0 lets strtoull read 0x10 as 16 and 010 as 8; text with
// no leading number gives 0.
uint64_t Setting(const char *Name, uint64_t Default) {
  const char *Text = std::getenv(Name);
  return Text != nullptr && *Text != '\0' ? std::strtoull(Text, nullptr, 0) : Default;
}

class RandomModelTest : public ::testing::TestWithParam<Via> {};

TEST_P(RandomModelTest, SeededRunsMatchTheModelAtEveryStep) {
  const char *Chosen = std::getenv("LSD_RANDOM_SEED");
  uint64_t First = Chosen != nullptr ? Setting("LSD_RANDOM_SEED", 1) : 1;
  uint64_t Seeds = Chosen != nullptr ? 1 : Setting("LSD_RANDOM_SEEDS", DefaultSeeds);
  uint64_t Steps = Setting("LSD_RANDOM_STEPS", DefaultSteps);
  const auto *Info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string Filter = std::string(Info->test_suite_name()) + "." + Info->name();

  uint64_t Arrived = 0, Dropped = 0, Read = 0, Inside = 0;
  for (uint64_t Seed = First; Seed < First + Seeds; ++Seed) {
    // A new rig per seed starts with an empty ring and model, so a failing seed replays without
    // the seeds before it.
    SerialRig Rig(GetParam());
    ASSERT_EQ(Rig.StartError(), "");
    RandomOperations Source(Seed);
    for (uint64_t Step = 0; Step < Steps; ++Step) {
      Operation Op = Source.Next();
      std::string Problem = Apply(Rig, Op);
      ASSERT_EQ(Problem, "") << "seed " << Seed << ", step " << Step << ": " << Describe(Op)
                             << "\nreplay: LSD_RANDOM_SEED=" << Seed
                             << " LSD_RANDOM_STEPS=" << Step + 1
                             << " lsd-robustness-tests --gtest_filter=" << Filter;
      // A plain arrival is delivered after the rig's hooks are gone and never counts here; only
      // bytes injected within a Read, Write or GetControl do.
      Inside += Rig.LastInjected() ? 1 : 0;
    }
    ASSERT_EQ(Rig.Drain(), "") << "seed " << Seed << ", after the last step";
    // Kept and Dropped count bytes offered to the ring model; bytes lost in the UART's FIFO never
    // get that far and are not in this sum.
    Arrived += Rig.Model().Kept() + Rig.Model().Dropped();
    Dropped += Rig.Model().Dropped();
    Read += Rig.BytesRead();
  }
  EXPECT_GT(Dropped, 0U) << "the runs never overflowed the ring";
  EXPECT_GT(Inside, 0U) << "no arrival came inside an operation";
  RecordProperty("BytesArrived", std::to_string(Arrived));
  RecordProperty("BytesDropped", std::to_string(Dropped));
  std::cout << "random via " << ViaName(GetParam()) << ": " << Seeds << " seeds from " << First
            << " x " << Steps << " steps; " << Arrived << " bytes arrived, " << Dropped
            << " dropped as the model did, " << Read << " read; " << Inside
            << " arrivals inside an operation\n";
}

INSTANTIATE_TEST_SUITE_P(BothInterruptInterfaces, RandomModelTest,
                         ::testing::Values(Via::Hardware, Via::Platform),
                         [](const auto &Info) { return ViaName(Info.param); });

} // namespace
