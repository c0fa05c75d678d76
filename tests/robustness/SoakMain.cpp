// SPDX-License-Identifier: BSD-2-Clause-Patent
// lsd-soak: for each baud rate, finds the largest Read period N (whole milliseconds) at which a
// consumer loses no byte over the soak, by running the driver in simulated time, and checks
// every run against the model. A longer period never holds fewer bytes, so the search starts at
// the ring's fill time and steps a millisecond at a time until N runs clean and N + 1 loses.
//   lsd-soak [--seconds S] [baud ...]      (default: 60 s at 115200, 1500000 and 3000000)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Soak.h"
#include "sim/Fault.h"

namespace {

struct RUN {
  uint64_t PeriodMs;
  SoakResult Result;
};

uint64_t TotalBytes = 0;
unsigned TotalRuns = 0;

RUN RunAt(uint64_t Baud, uint64_t PeriodMs, uint64_t DurationNs) {
  RUN Run{PeriodMs, Soak(Via::Hardware, Baud, PeriodMs * NanosecondsPerMillisecond, DurationNs)};
  const SoakResult &R = Run.Result;
  ++TotalRuns;
  TotalBytes += R.Arrived;
  if (!R.Problem.empty() || R.Lost != R.ModelLost) {
    std::fprintf(stderr, "lsd-soak: %llu baud, Read every %llu ms: %s (lost %llu, model %llu)\n",
                 static_cast<unsigned long long>(Baud), static_cast<unsigned long long>(PeriodMs),
                 R.Problem.c_str(), static_cast<unsigned long long>(R.Lost),
                 static_cast<unsigned long long>(R.ModelLost));
    std::exit(1);
  }
  return Run;
}

} // namespace

int main(int argc, char **argv) {
  sim::SetFaultHandler([](const std::string &Message) {
    std::fprintf(stderr, "lsd-soak: simulation: %s\n", Message.c_str());
    std::exit(1);
  });
  uint64_t Seconds = 60;
  std::vector<uint64_t> Rates;
  for (int I = 1; I < argc; ++I) {
    if (std::strcmp(argv[I], "--seconds") == 0 && I + 1 < argc) {
      Seconds = std::strtoull(argv[++I], nullptr, 0);
    } else if (argv[I][0] != '-' && std::strtoull(argv[I], nullptr, 0) > 0) {
      Rates.push_back(std::strtoull(argv[I], nullptr, 0));
    } else {
      std::fprintf(stderr, "usage: lsd-soak [--seconds S] [baud ...]\n");
      return 2;
    }
  }
  if (Seconds == 0) {
    std::fprintf(stderr, "lsd-soak: --seconds must be at least 1\n");
    return 2;
  }
  if (Rates.empty()) {
    Rates = {115200, 1500000, 3000000};
  }
  const uint64_t DurationNs = Seconds * NanosecondsPerSecond;
  if (Seconds != 60) {
    std::printf("note: %llu simulated seconds per run, not the full minute (--seconds 60)\n",
                static_cast<unsigned long long>(Seconds));
  }
  std::printf("ring of %zu bytes, 8N1, %llu simulated s per run\n", RingCapacity,
              static_cast<unsigned long long>(Seconds));
  std::printf("%10s %12s %14s %13s %26s\n", "baud", "byte (us)", "fill (ms)", "largest safe N",
              "at N+1 lost (model)");

  for (uint64_t Baud : Rates) {
    RUN Safe{0, {}};
    RUN Unsafe{0, {}};
    RUN First = RunAt(Baud, std::max<uint64_t>(FillTimeNs(Baud) / NanosecondsPerMillisecond, 1),
                      DurationNs);
    (First.Result.Lost == 0 ? Safe : Unsafe) = First;
    while (Unsafe.PeriodMs == 0) {
      RUN Next = RunAt(Baud, Safe.PeriodMs + 1, DurationNs);
      (Next.Result.Lost == 0 ? Safe : Unsafe) = Next;
    }
    while (Safe.PeriodMs == 0 && Unsafe.PeriodMs > 1) {
      RUN Next = RunAt(Baud, Unsafe.PeriodMs - 1, DurationNs);
      (Next.Result.Lost == 0 ? Safe : Unsafe) = Next;
    }
    double ByteUs = static_cast<double>(BitsPerByte) * 1e6 / static_cast<double>(Baud);
    double FillMs = static_cast<double>(FillTimeNs(Baud)) / 1e6;
    std::string Largest = Safe.PeriodMs == 0 ? "none" : std::to_string(Safe.PeriodMs) + " ms";
    std::string Beyond =
        std::to_string(Unsafe.Result.Lost) + " (" + std::to_string(Unsafe.Result.ModelLost) + ")";
    std::printf("%10llu %12.3f %14.3f %13s %26s\n", static_cast<unsigned long long>(Baud), ByteUs,
                FillMs, Largest.c_str(), Beyond.c_str());
  }
  std::printf("%u runs, %llu bytes through the driver, every Read matched the model\n", TotalRuns,
              static_cast<unsigned long long>(TotalBytes));
  return 0;
}
