// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ports/MemoryPort.h"

namespace {
// An integer as wide as a pointer, which the address widens to before it becomes one.
using ADDRESS = decltype(sizeof(0));
} // namespace

// Physical addresses are the CPU's addresses here: boot services run with an identity map.
unsigned int MmioRead32(unsigned int Address) {
  return *reinterpret_cast<volatile unsigned int *>(ADDRESS{Address});
}

void MmioWrite32(unsigned int Address, unsigned int Value) {
  *reinterpret_cast<volatile unsigned int *>(ADDRESS{Address}) = Value;
}
