// SPDX-License-Identifier: BSD-2-Clause-Patent
// The memory port: aligned 32-bit access to a physical address. Backends: ports/arm (the address
// itself) and sim/ports (the simulated machine's bus).
#pragma once

#include "firmware/Uefi.h"

UINT32 MmioRead32(UINT32 Address);
VOID MmioWrite32(UINT32 Address, UINT32 Value);
