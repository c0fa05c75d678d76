// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Operations.h"

// Turns one operation into failure text, runs it on a SerialRig, and draws operations from a
// seeded generator. Describe and Apply switch on the same kind, and Apply passes the rig's verdict
// back unchanged. RandomOperations takes its choices from one SplitMix stream, so adding, removing
// or reordering a draw shifts the values behind all later operations of a seed.
std::string Describe(const Operation &Op) {
  std::string Out;
  switch (Op.What) {
  case Operation::Arrive:
    Out = "arrival of " + std::to_string(Op.Bytes.size()) + " bytes";
    break;
  case Operation::Read:
    Out = "Read(" + std::to_string(Op.Want) + ")";
    break;
  case Operation::Write:
    Out = "Write(" + std::to_string(Op.Bytes.size()) + ")";
    break;
  case Operation::GetControl:
    Out = "GetControl";
    break;
  }
  if (!Op.During.Bytes.empty()) {
    Out += " with " + std::to_string(Op.During.Bytes.size()) + " bytes arriving at event " +
           std::to_string(Op.During.AtEvent);
  }
  return Out;
}

std::string Apply(SerialRig &Rig, const Operation &Op) {
  switch (Op.What) {
  case Operation::Arrive:
    return Rig.Arrive(Op.Bytes);
  case Operation::Read:
    return Rig.Read(Op.Want, Op.During);
  case Operation::Write:
    return Rig.Write(Op.Bytes, Op.During);
  case Operation::GetControl:
    return Rig.GetControl(Op.During);
  }
  return "unknown operation";
}

uint64_t SplitMix::Next() {
  uint64_t Z = (State += 0x9E3779B97F4A7C15ULL);
  Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
  return Z ^ (Z >> 31);
}

std::vector<uint8_t> RandomOperations::Line(size_t Count) {
  std::vector<uint8_t> Bytes(Count);
  for (uint8_t &B : Bytes) {
    B = static_cast<uint8_t>(Random.Next());
  }
  return Bytes;
}

// Mostly a few bytes, sometimes a long burst, and now and then more than the ring holds.
size_t RandomOperations::BurstSize() {
  // Rolls 0 to 74 give a short burst, 75 to 96 a medium one and 97 to 99 one that can exceed the
  // ring: 75, 22 and 3 in 100.
  uint64_t Roll = Random.Between(0, 99);
  if (Roll < 75) {
    return Random.Between(1, 16);
  }
  if (Roll < 97) {
    return Random.Between(17, 256);
  }
  return Random.Between(RingCapacity / 2, RingCapacity * 2 + 16);
}

Operation RandomOperations::Next() {
  Operation Op;
  uint64_t Roll = Random.Between(0, 99);
  if (Roll < 35) {
    Op.What = Operation::Arrive;
    Op.Bytes = Line(BurstSize());
    return Op;
  }
  if (Roll < 70) {
    Op.What = Operation::Read;
    uint64_t Size = Random.Between(0, 99);
    Op.Want = Size < 10   ? 0
              : Size < 65 ? Random.Between(1, 16)
              : Size < 95 ? Random.Between(17, 384)
                          : Random.Between(RingCapacity / 2, RingCapacity + 64);
  } else if (Roll < 85) {
    Op.What = Operation::Write;
    Op.Bytes = Line(Random.Between(0, 8));
  } else {
    Op.What = Operation::GetControl;
  }
  // Event indexes up to about as many as the operation offers: a Read masks and unmasks once
  // per byte, a Write polls and writes for each.
  if (Random.Chance(30)) {
    // Want is 0 for a Write and Bytes is empty for a Read, so one sum serves both: a Read of 16
    // draws from 1 to 34, a Write of 8 from 1 to 26. An index the operation never reaches makes
    // the arrival land after it.
    Op.During.AtEvent = Random.Between(1, 2 * Op.Want + 3 * Op.Bytes.size() + 2);
    Op.During.Bytes = Line(Random.Chance(90) ? Random.Between(1, 4) : BurstSize());
  }
  return Op;
}
