// SPDX-License-Identifier: BSD-2-Clause-Patent
// ARM instruction counts of the driver's start-up, services and receive handler, taken with the
// performance monitor around calls through the published interfaces. Each figure is printed as
// "E2E: INFO cost NAME COUNT" and is the driver's own instructions (firmware services it calls
// included for the start-up). Without an exact instruction event (QEMU without -icount) nothing
// is counted and one INFO line says so.
#pragma once

#include "firmware/InterruptProtocols.h"
#include "firmware/Uefi.h"

// StartImage of the driver, counted as "entry".
EFI_STATUS CountedStartImage(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE Image);

// Counts the services of the driver (as published: the probe's saved table) and its receive
// handler; leaves the ring empty and the UART window as it found it.
VOID CountCosts(EFI_BOOT_SERVICES *BootServices, const VOID *RxHandlerAddress);
