// SPDX-License-Identifier: BSD-2-Clause-Patent
// The CPU port: the control field (bits 0-7) of the program status register. Backends:
// ports/arm (the processor itself) and sim/ports (the simulated machine's CPU).
#pragma once

#include "firmware/Uefi.h"

UINT32 CpuReadControl();
VOID CpuWriteControl(UINT32 Control);
