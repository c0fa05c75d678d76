// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fixed scenarios for counting instructions under callgrind (scripts/perf-counts). The named
// scenario runs between two CALLGRIND_TOGGLE_COLLECT marks, after a set-up that is not counted;
// it then checks that it did its work, and prints the number of bytes it moved (0 for start-up)
// for the per-byte figure. Outside valgrind the marks do nothing, so the same program checks the
// scenarios as a test.
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchSupport.h"
#include "LegacySerialDxe/SerialIo.h"
#include "firmware/Guids.h"

namespace {

using bench::Board;

int Fail(const char *Scenario, const char *What) {
  std::fprintf(stderr, "perf-scenarios %s: %s\n", Scenario, What);
  return 1;
}

EFI_SERIAL_IO_PROTOCOL *Started(Board &B) {
  if (ModuleEntryPoint(B.M.Uefi.ImageHandle(), B.M.Uefi.SystemTable()) != EFI_SUCCESS) {
    return nullptr;
  }
  return static_cast<EFI_SERIAL_IO_PROTOCOL *>(
      B.M.Uefi.Interface(SerialHandle, EFI_SERIAL_IO_PROTOCOL_GUID));
}

int Run(const char *Scenario) {
  Board B;
  const std::vector<uint8_t> Bytes = bench::Pattern(RingCapacity);
  std::vector<uint8_t> Got(RingCapacity + 1);
  UINTN Size = RingCapacity;

  if (std::strcmp(Scenario, "startup") == 0) {
    CALLGRIND_TOGGLE_COLLECT;
    EFI_STATUS Status = ModuleEntryPoint(B.M.Uefi.ImageHandle(), B.M.Uefi.SystemTable());
    CALLGRIND_TOGGLE_COLLECT;
    if (Status != EFI_SUCCESS || SerialHandle == nullptr || TraceBuffer == nullptr) {
      return Fail(Scenario, "start-up did not publish the serial port and the trace buffer");
    }
    std::printf("startup 0\n");
    return 0;
  }

  EFI_SERIAL_IO_PROTOCOL *Io = Started(B);
  if (Io == nullptr) {
    return Fail(Scenario, "start-up failed");
  }
  B.Forget();

  if (std::strcmp(Scenario, "receive") == 0) {
    // The bytes wait while IRQs are masked and keep coming as the handler drains them: the one
    // interrupt that unmasking lets in moves them all.
    B.M.Processor.SetIrqMasked(true);
    B.ArriveAsDrained(Bytes);
    CALLGRIND_TOGGLE_COLLECT;
    B.M.Processor.SetIrqMasked(false);
    CALLGRIND_TOGGLE_COLLECT;
    Size = Got.size();
    if (B.Serial().Waiting() != 0 || Io->Read(Io, &Size, Got.data()) != EFI_SUCCESS ||
        Size != RingCapacity || !std::equal(Bytes.begin(), Bytes.end(), Got.begin())) {
      return Fail(Scenario, "the ring does not hold the bytes that arrived");
    }
  } else if (std::strcmp(Scenario, "read") == 0) {
    B.Serial().Receive(Bytes);
    Size = Got.size();
    CALLGRIND_TOGGLE_COLLECT;
    EFI_STATUS Status = Io->Read(Io, &Size, Got.data());
    CALLGRIND_TOGGLE_COLLECT;
    if (Status != EFI_SUCCESS || Size != RingCapacity ||
        !std::equal(Bytes.begin(), Bytes.end(), Got.begin())) {
      return Fail(Scenario, "Read did not return the bytes that arrived");
    }
  } else if (std::strcmp(Scenario, "write") == 0) {
    std::vector<uint8_t> Out = Bytes;
    CALLGRIND_TOGGLE_COLLECT;
    EFI_STATUS Status = Io->Write(Io, &Size, Out.data());
    CALLGRIND_TOGGLE_COLLECT;
    if (Status != EFI_SUCCESS || Size != RingCapacity || B.Serial().Transmitted() != Bytes) {
      return Fail(Scenario, "the transmitter did not send the bytes written");
    }
  } else {
    return Fail(Scenario, "unknown scenario (startup, receive, read, write)");
  }
  std::printf("%s %zu\n", Scenario, RingCapacity);
  return 0;
}

} // namespace

int main(int Argc, char **Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: perf-scenarios startup|receive|read|write\n");
    return 2;
  }
  return Run(Argv[1]);
}
