// SPDX-License-Identifier: BSD-2-Clause-Patent
// Line-rate soak in simulated time: bytes arrive at a baud rate (8N1, ten bit times a byte) while
// a consumer Reads everything the ring holds every period, each Read checked against the model.
#pragma once

#include <cstdint>
#include <string>

#include "SerialRig.h"

inline constexpr uint64_t NanosecondsPerSecond = 1000000000ULL;
inline constexpr uint64_t NanosecondsPerMillisecond = 1000000ULL;
inline constexpr uint64_t BitsPerByte = 10;

struct SoakResult {
  uint64_t Arrived = 0;
  uint64_t Read = 0;
  uint64_t Lost = 0;      // arrived and never read
  uint64_t ModelLost = 0; // what the model dropped
  uint64_t Periods = 0;
  uint64_t MostInAPeriod = 0;
  std::string Problem; // the first mismatch with the model, if any
};

// Bytes that have completely arrived by time Ns at Baud.
uint64_t BytesBy(uint64_t Baud, uint64_t Ns);
// How long the line takes to fill an empty ring.
uint64_t FillTimeNs(uint64_t Baud);
SoakResult Soak(Via Interface, uint64_t Baud, uint64_t PeriodNs, uint64_t DurationNs);
