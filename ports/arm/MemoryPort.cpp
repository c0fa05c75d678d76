// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ports/MemoryPort.h"

// Physical addresses are the CPU's addresses here: boot services run with an identity map.
UINT32 MmioRead32(UINT32 Address) {
  return *reinterpret_cast<volatile UINT32 *>(UINTN{Address});
}

VOID MmioWrite32(UINT32 Address, UINT32 Value) {
  *reinterpret_cast<volatile UINT32 *>(UINTN{Address}) = Value;
}
