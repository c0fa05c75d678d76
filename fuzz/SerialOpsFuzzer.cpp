// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fuzz target: the input is an operation sequence over the driver started in the simulation
// (arrivals up to bursts that overflow the ring, Reads of any size including zero, Writes,
// GetControls, and arrivals at a chosen event inside an operation), each step checked against the
// reference model. A mismatch or a simulation fault aborts, which libFuzzer reports.
//
// Input: one byte choosing the interrupt interface (bit 0), then operations. Each starts with a
// code byte: bits 0-1 the kind (arrival, Read, Write, GetControl); bit 2 a long form (a burst or
// a Read of up to twice the ring and more); bit 3 an arrival inside the operation, whose event
// index and length follow (bit 4: a burst). The driver is built here with a 64-entry ring.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzInput.h"
#include "Operations.h"
#include "sim/Fault.h"

namespace {

constexpr size_t MaxOperations = 256;
// Up to twice what the ring holds and a little more: enough to overflow it from any fill.
constexpr size_t LongBurst = 2 * RingCapacity + 8;

class Line {
public:
  // Bytes of the stream that arrives; byte n's higher bits are mixed in so that the stream does
  // not repeat every 256 bytes.
  std::vector<uint8_t> Next(size_t Count) {
    std::vector<uint8_t> Bytes(Count);
    for (uint8_t &B : Bytes) {
      B = static_cast<uint8_t>(Sent ^ (Sent >> 8));
      ++Sent;
    }
    return Bytes;
  }

private:
  uint32_t Sent = 0;
};

Operation Decode(FuzzInput &In, Line &Stream) {
  Operation Op;
  uint8_t Code = In.Byte();
  bool Long = (Code & 0x04) != 0;
  switch (Code & 0x03) {
  case 0:
    Op.What = Operation::Arrive;
    Op.Bytes = Stream.Next(Long ? In.Word() % LongBurst : In.Byte() % 32 + 1);
    return Op;
  case 1:
    Op.What = Operation::Read;
    Op.Want = Long ? In.Word() % (2 * RingCapacity + 1) : In.Byte() % 32;
    break;
  case 2:
    Op.What = Operation::Write;
    Op.Bytes.resize(In.Byte() % 16);
    for (uint8_t &B : Op.Bytes) {
      B = In.Byte();
    }
    break;
  default:
    Op.What = Operation::GetControl;
    break;
  }
  if ((Code & 0x08) != 0) {
    Op.During.AtEvent = In.Byte();
    Op.During.Bytes = Stream.Next((Code & 0x10) != 0 ? In.Word() % LongBurst : In.Byte() % 8 + 1);
  }
  return Op;
}

[[noreturn]] void Fail(const std::string &What) {
  std::fprintf(stderr, "lsd-fuzz-serial-ops: %s\n", What.c_str());
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  sim::SetFaultHandler([](const std::string &Message) { Fail("simulation: " + Message); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzInput In(Data, Size);
  // One rig for the whole run, started anew for each input; only the model comparison is needed.
  static SerialRig Rig(Via::Hardware, sim::Recording::Off);
  Rig.Restart((In.Byte() & 1) != 0 ? Via::Platform : Via::Hardware);
  if (!Rig.StartError().empty()) {
    Fail(Rig.StartError());
  }
  Line Stream;
  for (size_t Step = 0; Step < MaxOperations && In.More(); ++Step) {
    Operation Op = Decode(In, Stream);
    if (std::string Problem = Apply(Rig, Op); !Problem.empty()) {
      Fail("step " + std::to_string(Step) + " (" + Describe(Op) + "): " + Problem);
    }
  }
  if (std::string Problem = Rig.Drain(); !Problem.empty()) {
    Fail("after the last step: " + Problem);
  }
  // What the input allocated is freed within it, so libFuzzer sees no growth to look into.
  Rig.Stop();
  return 0;
}
