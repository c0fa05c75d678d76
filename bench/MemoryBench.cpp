// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's MemCopy and MemZero beside the C library's memmove and memset, for the same sizes
// and alignments. "aligned" is a 64-byte-aligned destination (and source); "misaligned" starts
// both one byte past it, which keeps the driver's copy and fill off their word paths.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "firmware/Memory.h"

namespace {

constexpr size_t Largest = 65536;
constexpr size_t Slack = 64;

struct Buffers {
  Buffers()
      : Dest(static_cast<unsigned char *>(std::aligned_alloc(64, Largest + Slack))),
        Src(static_cast<unsigned char *>(std::aligned_alloc(64, Largest + Slack))) {
    for (size_t I = 0; I < Largest + Slack; ++I) {
      Src[I] = static_cast<unsigned char>(I);
      Dest[I] = 0;
    }
  }
  ~Buffers() {
    std::free(Dest);
    std::free(Src);
  }
  Buffers(const Buffers &) = delete;
  Buffers &operator=(const Buffers &) = delete;

  unsigned char *Dest;
  unsigned char *Src;
};

template <typename Copy>
void RunCopy(benchmark::State &State, Copy Function) {
  Buffers B;
  const size_t Size = static_cast<size_t>(State.range(0));
  const size_t Offset = static_cast<size_t>(State.range(1));
  unsigned char *Dest = B.Dest + Offset;
  const unsigned char *Src = B.Src + Offset;
  for (auto _ : State) {
    Function(Dest, Src, Size);
    benchmark::DoNotOptimize(Dest);
    benchmark::ClobberMemory();
  }
  if (std::memcmp(Dest, Src, Size) != 0) {
    State.SkipWithError("the copy is wrong");
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

template <typename Fill>
void RunZero(benchmark::State &State, Fill Function) {
  Buffers B;
  const size_t Size = static_cast<size_t>(State.range(0));
  unsigned char *Dest = B.Src + static_cast<size_t>(State.range(1));
  for (auto _ : State) {
    Function(Dest, Size);
    benchmark::DoNotOptimize(Dest);
    benchmark::ClobberMemory();
  }
  for (size_t I = 0; I < Size; ++I) {
    if (Dest[I] != 0) {
      State.SkipWithError("the fill is wrong");
      break;
    }
  }
  State.SetBytesProcessed(State.iterations() * State.range(0));
}

void DriverMemCopy(benchmark::State &State) {
  RunCopy(State, [](void *D, const void *S, size_t N) { MemCopy(D, S, N); });
}
void LibcMemmove(benchmark::State &State) {
  RunCopy(State, [](void *D, const void *S, size_t N) { std::memmove(D, S, N); });
}
void DriverMemZero(benchmark::State &State) {
  RunZero(State, [](void *D, size_t N) { MemZero(D, N); });
}
void LibcMemset(benchmark::State &State) {
  RunZero(State, [](void *D, size_t N) { std::memset(D, 0, N); });
}

// Registered pairwise, so that each size and alignment shows the driver's function next to the
// C library's.
const bool Registered = [] {
  for (int64_t Size : {1, 31, 32, 33, 4096, 65536}) {
    for (int64_t Offset : {0, 1}) {
      benchmark::RegisterBenchmark("MemCopy", DriverMemCopy)
          ->ArgNames({"size", "misaligned"})
          ->Args({Size, Offset});
      benchmark::RegisterBenchmark("memmove", LibcMemmove)
          ->ArgNames({"size", "misaligned"})
          ->Args({Size, Offset});
    }
  }
  for (int64_t Size : {1, 31, 32, 33, 4096, 65536}) {
    for (int64_t Offset : {0, 1}) {
      benchmark::RegisterBenchmark("MemZero", DriverMemZero)
          ->ArgNames({"size", "misaligned"})
          ->Args({Size, Offset});
      benchmark::RegisterBenchmark("memset", LibcMemset)
          ->ArgNames({"size", "misaligned"})
          ->Args({Size, Offset});
    }
  }
  return true;
}();

} // namespace
