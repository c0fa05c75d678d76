// SPDX-License-Identifier: BSD-2-Clause-Patent
// The CPU port: the control field (bits 0-7) of the program status register. Backends:
// ports/arm (the processor itself) and sim/ports (the simulated machine's CPU).
// The ports are the driver's lowest layer and include nothing of it: they speak unsigned int,
// the type that firmware/Uefi.h names UINT32.
#pragma once

unsigned int CpuReadControl();
void CpuWriteControl(unsigned int Control);
