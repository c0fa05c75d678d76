// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Fault.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

namespace {

// Sends each misuse to one replaceable handler, which by default prints and aborts; Fatal bypasses
// it.
FaultHandler &Handler() {
  static FaultHandler Current = [](const std::string &Message) {
    std::fprintf(stderr, "simulation fault: %s\n", Message.c_str());
    std::abort();
  };
  return Current;
}

} // namespace

FaultHandler SetFaultHandler(FaultHandler NewHandler) {
  FaultHandler Old = Handler();
  Handler() = std::move(NewHandler);
  return Old;
}

void Fault(const std::string &Message) {
  Handler()(Message);
}

void Fatal(const std::string &Message) {
  std::fprintf(stderr, "simulation: %s\n", Message.c_str());
  std::fflush(stderr);
  // _Exit skips destructors and exit handlers and need not flush streams, hence the flush before
  // it.
  std::_Exit(1);
}

std::string Hex(unsigned long long Value) {
  char Text[24];
  // 64 bits need at most 19 bytes: 0x, 16 digits and the terminator.
  std::snprintf(Text, sizeof Text, "0x%llX", Value);
  return Text;
}

} // namespace sim
