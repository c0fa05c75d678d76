// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "RegisterWindow.h"

#include "ports/MemoryPort.h"

constinit UINT32 RegisterWindowOffset = 0xBD000000;

UINT32 RegRead32(UINT32 Address) {
  return MmioRead32(Address + RegisterWindowOffset);
}

UINT32 RegWrite32(UINT32 Address, UINT32 Value) {
  MmioWrite32(Address + RegisterWindowOffset, Value);
  return Value;
}
