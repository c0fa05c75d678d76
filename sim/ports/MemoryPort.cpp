// SPDX-License-Identifier: BSD-2-Clause-Patent
// The memory port backed by the live simulated machine's bus.
#include "ports/MemoryPort.h"
#include "sim/Machine.h"

UINT32 MmioRead32(UINT32 Address) {
  return sim::Machine::Live().Memory.Read32(Address);
}

VOID MmioWrite32(UINT32 Address, UINT32 Value) {
  sim::Machine::Live().Memory.Write32(Address, Value);
}
