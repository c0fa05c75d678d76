// SPDX-License-Identifier: BSD-2-Clause-Patent
// The memory port: aligned 32-bit access to a physical address. Backends: ports/arm (the address
// itself) and sim/ports (the simulated machine's bus).
// Like the CPU port it includes nothing of the driver: unsigned int is UEFI's UINT32.
#pragma once

unsigned int MmioRead32(unsigned int Address);
void MmioWrite32(unsigned int Address, unsigned int Value);
