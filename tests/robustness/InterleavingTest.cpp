// SPDX-License-Identifier: BSD-2-Clause-Patent
// Bytes arrive at every event of an operation in turn: at each of its bus accesses and mask
// changes, with the ring empty, part full, one short of full and full. Each run starts a fresh
// driver, brings the ring to its state across the wrap, runs the operation with two bytes
// arriving at one event, and checks the operation and the ring's whole content against the
// model: nothing lost beyond the model's drops, nothing duplicated, order kept.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <tuple>

#include "RingModel.h"
#include "SerialRig.h"

namespace {

struct RING_STATE {
  const char *Name;
  size_t Fill;
};

const RING_STATE States[] = {{"empty", 0},
                             {"part full", RingCapacity / 2},
                             {"one short of full", RingCapacity - 1},
                             {"full", RingCapacity}};

struct OPERATION {
  const char *Name;
  std::function<std::string(SerialRig &, const Arrival &)> Run;
  // Whether the operation must offer the interrupt at least one point to arrive at, given the
  // bytes the ring holds: a ring change holds the IRQ mask, and a Write touches the UART.
  std::function<bool(size_t Fill)> MustOfferAPoint;
};

std::vector<uint8_t> Write(size_t Count) {
  std::vector<uint8_t> Bytes(Count);
  for (size_t I = 0; I < Count; ++I) {
    Bytes[I] = static_cast<uint8_t>('w' + I);
  }
  return Bytes;
}

OPERATION ReadOf(const char *Name, size_t Want) {
  return {Name, [Want](SerialRig &R, const Arrival &A) { return R.Read(Want, A); },
          [Want](size_t Fill) { return Want > 0 && Fill > 0; }};
}

OPERATION WriteOf(const char *Name, size_t Count) {
  return {Name,
          [Count](SerialRig &R, const Arrival &A) {
            R.M.Uart[SerialUart].SetTxBusyPolls(1);
            return R.Write(Write(Count), A);
          },
          [](size_t) { return true; }};
}

const OPERATION Operations[] = {
    ReadOf("Read0", 0),
    ReadOf("Read1", 1),
    ReadOf("Read3", 3),
    ReadOf("Read64", 64),
    WriteOf("Write1", 1),
    WriteOf("Write3", 3),
    {"GetControl", [](SerialRig &R, const Arrival &A) { return R.GetControl(A); },
     [](size_t) { return false; }},
    {"FifoPut", [](SerialRig &R, const Arrival &A) { return R.RingPut(0x7E, A); },
     [](size_t) { return true; }},
    {"FifoGet", [](SerialRig &R, const Arrival &A) { return R.RingGet(A); },
     [](size_t) { return true; }},
};

class InterleavingTest : public ::testing::TestWithParam<std::tuple<Via, size_t>> {
protected:
  const OPERATION &Op() const { return Operations[std::get<1>(GetParam())]; }
};

// One fresh run with the arrival at event AtEvent; reports whether the arrival came inside.
void RunOnce(Via Interface, const OPERATION &Op, const RING_STATE &State, size_t AtEvent,
             bool *Inside, size_t *Events) {
  SerialRig Rig(Interface);
  ASSERT_EQ(Rig.StartError(), "");
  ASSERT_EQ(Rig.FillAcrossTheEnd(State.Fill), "");
  ASSERT_EQ(Rig.Model().Size(), State.Fill);

  ASSERT_EQ(Op.Run(Rig, Arrival{AtEvent, {0xA5, 0x5A}}), "");
  *Inside = Rig.LastInjected();
  *Events = Rig.LastEvents();
  ASSERT_EQ(Rig.Drain(), "") << "the ring's content after the operation";
}

TEST_P(InterleavingTest, AnArrivalAtEveryEventLosesAndDuplicatesNothing) {
  std::string Figures;
  for (const RING_STATE &State : States) {
    size_t Tried = 0;
    for (size_t AtEvent = 1;; ++AtEvent) {
      SCOPED_TRACE(std::string(Op().Name) + " with the ring " + State.Name + ", arrival at event " +
                   std::to_string(AtEvent));
      bool Inside = false;
      size_t Events = 0;
      RunOnce(std::get<0>(GetParam()), Op(), State, AtEvent, &Inside, &Events);
      if (HasFatalFailure()) {
        return;
      }
      if (!Inside) {
        EXPECT_EQ(Events, AtEvent - 1) << "the operation offered fewer events than the index";
        break;
      }
      ++Tried;
    }
    if (Op().MustOfferAPoint(State.Fill)) {
      EXPECT_GT(Tried, 0U) << Op().Name << " with the ring " << State.Name
                           << " offered the interrupt no point to arrive at";
    }
    Figures += std::string(Figures.empty() ? "" : ", ") + State.Name + " " + std::to_string(Tried);
  }
  std::cout << "interleavings " << Op().Name << " via " << ViaName(std::get<0>(GetParam())) << ": "
            << Figures << "\n";
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, InterleavingTest,
                         ::testing::Combine(::testing::Values(Via::Hardware, Via::Platform),
                                            ::testing::Range<size_t>(0, std::size(Operations))),
                         [](const auto &Info) {
                           return std::string(ViaName(std::get<0>(Info.param))) + "_" +
                                  Operations[std::get<1>(Info.param)].Name;
                         });

} // namespace
