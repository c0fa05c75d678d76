// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "RegisterWindow.h"

#include "Platform.h"
#include "ports/MemoryPort.h"

// Reaches device registers by adding one shared offset to each bus address.
constinit UINT32 RegisterWindowOffset = PlatformWindowOffset;

UINT32 RegRead32(UINT32 Address) {
  // For example, 0x00370000 becomes 0xBD370000.
  return MmioRead32(Address + RegisterWindowOffset);
}

UINT32 RegWrite32(UINT32 Address, UINT32 Value) {
  MmioWrite32(Address + RegisterWindowOffset, Value);
  // The value passed in, not a read-back.
  return Value;
}
