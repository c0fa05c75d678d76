// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Soak.h"

#include <algorithm>
#include <vector>

// Both in 64 bits without overflow for rates and times far beyond those soaked: the quotient
// and the remainder are scaled apart.
uint64_t BytesBy(uint64_t Baud, uint64_t Ns) {
  constexpr uint64_t NsPerByteAtOneBaud = BitsPerByte * NanosecondsPerSecond;
  return Ns / NsPerByteAtOneBaud * Baud + Ns % NsPerByteAtOneBaud * Baud / NsPerByteAtOneBaud;
}

uint64_t FillTimeNs(uint64_t Baud) {
  const uint64_t Bits = uint64_t{RingCapacity} * BitsPerByte;
  return Bits / Baud * NanosecondsPerSecond + Bits % Baud * NanosecondsPerSecond / Baud;
}

// Between two Reads only the receive interrupt touches the ring, so the bytes of one period
// reach it in order whether they come one interrupt at a time or in one; they are delivered
// together to keep a minute at megabaud rates affordable.
SoakResult Soak(Via Interface, uint64_t Baud, uint64_t PeriodNs, uint64_t DurationNs) {
  SoakResult Result;
  if (PeriodNs == 0) {
    Result.Problem = "a Read period of zero";
    return Result;
  }
  SerialRig Rig(Interface, sim::Recording::Off);
  if (!Rig.StartError().empty()) {
    Result.Problem = Rig.StartError();
    return Result;
  }
  std::vector<uint8_t> Bytes;
  uint64_t Previous = 0;
  for (uint64_t Now = 0; Now < DurationNs && Result.Problem.empty();) {
    Now = std::min(Now + PeriodNs, DurationNs);
    uint64_t Total = BytesBy(Baud, Now);
    Bytes.resize(Total - Previous);
    for (uint8_t &B : Bytes) {
      // Byte n of the stream, its higher bits mixed in so the pattern does not repeat every 256.
      B = static_cast<uint8_t>(Previous ^ (Previous >> 8) ^ (Previous >> 16));
      ++Previous;
    }
    Result.MostInAPeriod = std::max<uint64_t>(Result.MostInAPeriod, Bytes.size());
    Result.Problem = Rig.Arrive(Bytes);
    if (Result.Problem.empty()) {
      Result.Problem = Rig.Read(RingCapacity + 1);
    }
    ++Result.Periods;
  }
  Result.Arrived = Previous;
  Result.Read = Rig.BytesRead();
  Result.Lost = Result.Arrived - Result.Read;
  Result.ModelLost = Rig.Model().Dropped();
  return Result;
}
