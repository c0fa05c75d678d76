// SPDX-License-Identifier: BSD-2-Clause-Patent
// Operation sequences over the serial service: the random model test draws them from a seed and
// the fuzzer decodes them from its input; both apply them to a SerialRig step by step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SerialRig.h"

struct Operation {
  enum Kind { Arrive, Read, Write, GetControl };
  Kind What = Arrive;
  // Arrive and Write: the bytes. Read: Want is the size asked for.
  std::vector<uint8_t> Bytes;
  size_t Want = 0;
  // Bytes arriving during a Read, Write or GetControl.
  Arrival During;
};

std::string Describe(const Operation &Op);
// Empty when the driver matched the model; else the mismatch.
std::string Apply(SerialRig &Rig, const Operation &Op);

// A small generator defined here in full, so that a seed replays the same run on any host.
class SplitMix {
public:
  explicit SplitMix(uint64_t Seed) : State(Seed) {}
  uint64_t Next();
  // Uniform enough in [Low, High].
  uint64_t Between(uint64_t Low, uint64_t High) { return Low + Next() % (High - Low + 1); }
  bool Chance(unsigned Percent) { return Next() % 100 < Percent; }

private:
  uint64_t State;
};

// Random operations sized to the ring: arrivals from single bytes to bursts that overflow it,
// Reads from zero bytes to more than it holds, short Writes (zero included), GetControls, and
// arrivals at random events inside operations.
class RandomOperations {
public:
  explicit RandomOperations(uint64_t Seed) : Random(Seed) {}
  Operation Next();

private:
  std::vector<uint8_t> Line(size_t Count);
  size_t BurstSize();

  SplitMix Random;
};
