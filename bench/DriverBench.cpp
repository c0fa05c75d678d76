// SPDX-License-Identifier: BSD-2-Clause-Patent
// Per-byte costs of the driver on the host build, where every register access and IRQ mask change
// goes through the simulated machine. The receive handler is timed beside a replay of the same
// bus accesses through the memory port alone: the difference is the driver's share, where it is
// larger than the timing noise (scripts/perf-counts gives the share exactly, in instructions).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "BenchSupport.h"
#include "LegacySerialDxe/SerialIo.h"
#include "ports/MemoryPort.h"
#include "sim/Bus.h"

namespace {

using bench::Board;

// Records of the machine are dropped every this many timed operations, outside the timing.
constexpr int64_t ForgetEvery = 1024;

SERIAL_FIFO *NewRing() {
  SERIAL_FIFO *Fifo = nullptr;
  if (EFI_ERROR(FifoCreate(1, SerialRxBufferEntries, &Fifo))) {
    return nullptr;
  }
  return Fifo;
}

void ForgetNow(benchmark::State &State, Board &B) {
  State.PauseTiming();
  B.Forget();
  State.ResumeTiming();
}

// One FifoPut and one FifoGet of a byte. Argument: 1 runs them with IRQs masked, as in the
// receive handler, so that the mask changes nothing; 0 with IRQs unmasked, so that each call
// masks and unmasks (both journalled by the simulation, and the unmask delivers interrupts).
void FifoPutGet(benchmark::State &State) {
  Board B;
  SERIAL_FIFO *Fifo = NewRing();
  if (Fifo == nullptr) {
    State.SkipWithError("FifoCreate failed");
    return;
  }
  B.M.Processor.SetIrqMasked(State.range(0) != 0);
  UINT8 In = 0, Out = 0;
  int64_t Done = 0;
  for (auto _ : State) {
    ++In;
    (VOID) FifoPut(Fifo, &In);
    (VOID) FifoGet(Fifo, &Out);
    benchmark::DoNotOptimize(Out);
    if (++Done % ForgetEvery == 0) {
      ForgetNow(State, B);
    }
  }
  if (Out != In) {
    State.SkipWithError("FifoGet did not return the byte FifoPut stored");
  }
  State.SetItemsProcessed(State.iterations());
  State.counters["bytes"] = 1;
}
BENCHMARK(FifoPutGet)->ArgName("irq_masked")->Arg(1)->Arg(0);

// Read taking a full ring (RingCapacity bytes) in one call, with IRQs unmasked as callers have
// them. The ring is refilled outside the timing.
void ReadFullRing(benchmark::State &State) {
  Board B;
  RxFifo = NewRing();
  if (RxFifo == nullptr) {
    State.SkipWithError("FifoCreate failed");
    return;
  }
  std::vector<uint8_t> Sent = bench::Pattern(RingCapacity);
  std::vector<uint8_t> Got(RingCapacity + 1);
  UINTN Size = 0;
  for (auto _ : State) {
    State.PauseTiming();
    B.M.Processor.SetIrqMasked(true);
    for (uint8_t Byte : Sent) {
      (VOID) FifoPut(RxFifo, &Byte);
    }
    B.M.Processor.SetIrqMasked(false);
    B.Forget();
    Size = Got.size();
    State.ResumeTiming();
    (VOID) SerialIo.Read(&SerialIo, &Size, Got.data());
    benchmark::DoNotOptimize(Got.data());
  }
  if (Size != RingCapacity || !std::equal(Sent.begin(), Sent.end(), Got.begin())) {
    State.SkipWithError("Read did not return the full ring");
  }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(RingCapacity));
  State.counters["bytes"] = static_cast<double>(RingCapacity);
}
BENCHMARK(ReadFullRing);

// The bus accesses one run of the receive handler makes for Count waiting bytes.
std::vector<sim::BusAccess> HandlerAccesses(Board &B, size_t Count) {
  B.ArriveAsDrained(bench::Pattern(Count));
  B.M.Memory.ClearAccesses();
  RxInterruptHandler(0, EFI_SYSTEM_CONTEXT{nullptr});
  std::vector<sim::BusAccess> Accesses = B.M.Memory.Accesses();
  RxFifo->ReadPtr = RxFifo->WritePtr;
  B.Forget();
  return Accesses;
}

using Nanoseconds = std::chrono::duration<double, std::nano>;

// The two timed runs of RxHandler, each from the same state: Count bytes waiting in the UART
// and an empty ring.
class RxRuns {
public:
  RxRuns(Board &B, size_t Count)
      : B(B), Bytes(bench::Pattern(Count)), Accesses(HandlerAccesses(B, Count)) {}

  // The receive handler.
  Nanoseconds Handler() {
    Arrive();
    auto Start = std::chrono::steady_clock::now();
    RxInterruptHandler(0, EFI_SYSTEM_CONTEXT{nullptr});
    return std::chrono::steady_clock::now() - Start;
  }
  // The simulation alone: the handler's recorded accesses through the memory port.
  Nanoseconds PortAlone() {
    Arrive();
    auto Start = std::chrono::steady_clock::now();
    for (const sim::BusAccess &A : Accesses) {
      if (A.IsWrite) {
        MmioWrite32(A.Address, A.Value);
      } else {
        benchmark::DoNotOptimize(MmioRead32(A.Address));
      }
    }
    return std::chrono::steady_clock::now() - Start;
  }
  size_t AccessCount() const { return Accesses.size(); }

private:
  void Arrive() {
    RxFifo->ReadPtr = RxFifo->WritePtr;
    B.Forget();
    B.ArriveAsDrained(Bytes);
  }

  Board &B;
  const std::vector<uint8_t> Bytes;
  const std::vector<sim::BusAccess> Accesses;
};

struct RxTimes {
  double HandlerNs = 0, PortNs = 0;
  bool Drained = true; // the UART empty after every run of the handler
};

// One iteration's two runs, in the order given; returns the handler's time.
Nanoseconds TimeBoth(RxRuns &Runs, bool HandlerFirst, Board &B, RxTimes &Times) {
  Nanoseconds H{}, P{};
  if (HandlerFirst) {
    H = Runs.Handler();
    Times.Drained = Times.Drained && B.Serial().Waiting() == 0;
    P = Runs.PortAlone();
  } else {
    P = Runs.PortAlone();
    H = Runs.Handler();
    Times.Drained = Times.Drained && B.Serial().Waiting() == 0;
  }
  Times.HandlerNs += H.count();
  Times.PortNs += P.count();
  return H;
}

void ReportRx(benchmark::State &State, size_t Count, size_t Accesses, const RxTimes &Times) {
  const double Moved = static_cast<double>(State.iterations()) * static_cast<double>(Count);
  State.SetItemsProcessed(State.iterations() * State.range(0));
  State.counters["bytes"] = static_cast<double>(Count);
  State.counters["accesses"] = static_cast<double>(Accesses);
  State.counters["handler_ns_per_byte"] = Times.HandlerNs / Moved;
  State.counters["port_alone_ns_per_byte"] = Times.PortNs / Moved;
  State.counters["driver_ns_per_byte"] = (Times.HandlerNs - Times.PortNs) / Moved;
}

// The receive handler draining Count waiting bytes into an empty ring, and in the same iteration
// the simulation alone doing the same bus work: the accesses recorded from one run of the
// handler, replayed through the memory port against the same UART state. The two are timed
// separately and alternate in order, so that both see the same machine load; set-up is outside
// both timings. The benchmark's time is the handler's; the counters give both per byte and their
// difference: the driver's own work, with the simulation's handling of its IRQ mask accesses,
// which the replay leaves out.
void RxHandler(benchmark::State &State) {
  Board B;
  RxFifo = NewRing();
  if (RxFifo == nullptr) {
    State.SkipWithError("FifoCreate failed");
    return;
  }
  // The UART's interrupt stays disabled, so arriving bytes wait for the handler, which the FIFO
  // keeps supplied until all Count have come; IRQs are masked as in an interrupt.
  B.M.Processor.SetIrqMasked(true);
  const size_t Count = static_cast<size_t>(State.range(0));
  RxRuns Runs(B, Count);
  RxTimes Times;
  bool HandlerFirst = true;
  for (auto _ : State) {
    State.SetIterationTime(TimeBoth(Runs, HandlerFirst, B, Times).count() * 1e-9);
    HandlerFirst = !HandlerFirst;
  }
  if (!Times.Drained || B.Serial().Waiting() != 0) {
    State.SkipWithError("the handler or the replay left bytes in the UART");
  }
  ReportRx(State, Count, Runs.AccessCount(), Times);
}

BENCHMARK(RxHandler)
    ->ArgName("bytes")
    ->Arg(1)
    ->Arg(16)
    ->Arg(256)
    ->Arg(static_cast<int64_t>(RingCapacity))
    ->UseManualTime();

} // namespace
