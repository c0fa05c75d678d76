// SPDX-License-Identifier: BSD-2-Clause-Patent
// A caller inside Read or Write pre-empted by another caller of the same service, as an event
// notify function at a higher task priority may: at every point of the outer call at which IRQs
// are unmasked (after each bus access and mask change, and just before each change that masks),
// a nested Read or Write runs to completion. Checked against the model: every byte delivered
// once, the counts exact, no byte stored while the transmitter has no room.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <tuple>

#include "RingModel.h"
#include "SerialRig.h"

namespace {

struct CASE {
  const char *Name;
  bool IsWrite;
  size_t Fill;  // bytes the ring holds before a Read
  size_t Outer; // bytes the outer call asks for or sends
  size_t Inner; // bytes the nested call asks for or sends
};

const CASE Cases[] = {
    {"ReadEmpty", false, 0, 8, 8},
    {"ReadPartFullNestedTakesOne", false, RingCapacity / 2, 3, 1},
    {"ReadPartFullNestedTakesAll", false, RingCapacity / 2, 64, RingCapacity},
    {"ReadFullNestedTakesAll", false, RingCapacity, 5, RingCapacity},
    {"ReadFullBothTakeSome", false, RingCapacity, 6, 2},
    {"Write1Nested1", true, 0, 1, 1},
    {"Write3Nested2", true, 0, 3, 2},
};

class PreemptionTest : public ::testing::TestWithParam<std::tuple<Via, size_t>> {
protected:
  const CASE &Case() const { return Cases[std::get<1>(GetParam())]; }
};

TEST_P(PreemptionTest, ANestedCallAtEveryPointLosesAndDuplicatesNothing) {
  const CASE &C = Case();
  size_t Tried = 0;
  for (size_t AtPoint = 1;; ++AtPoint) {
    SCOPED_TRACE(std::string(C.Name) + ", nested call at point " + std::to_string(AtPoint));
    SerialRig Rig(std::get<0>(GetParam()));
    ASSERT_EQ(Rig.StartError(), "");
    ASSERT_EQ(Rig.FillAcrossTheEnd(C.Fill), "");
    if (C.IsWrite) {
      // A one-byte transmitter that stays busy for a poll after each byte.
      Rig.M.Uart[SerialUart].SetTxBusyPolls(1);
      std::vector<uint8_t> Bytes(C.Outer);
      for (size_t I = 0; I < Bytes.size(); ++I) {
        Bytes[I] = static_cast<uint8_t>('a' + I);
      }
      ASSERT_EQ(Rig.WritePreempted(Bytes, {AtPoint, C.Inner}), "");
    } else {
      ASSERT_EQ(Rig.ReadPreempted(C.Outer, {AtPoint, C.Inner}), "");
    }
    ASSERT_EQ(Rig.Drain(), "") << "the ring's content after the calls";
    if (!Rig.LastPreempted()) {
      EXPECT_EQ(Rig.LastPoints(), AtPoint - 1);
      break;
    }
    ++Tried;
  }
  // A Write always polls the UART; a Read of an empty ring makes no mask change at all.
  if (C.IsWrite || C.Fill > 0) {
    EXPECT_GT(Tried, 0U) << "no point to pre-empt at";
  } else {
    EXPECT_EQ(Tried, 0U);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCase, PreemptionTest,
                         ::testing::Combine(::testing::Values(Via::Hardware, Via::Platform),
                                            ::testing::Range<size_t>(0, std::size(Cases))),
                         [](const auto &Info) {
                           return std::string(ViaName(std::get<0>(Info.param))) + "_" +
                                  Cases[std::get<1>(Info.param)].Name;
                         });

} // namespace
