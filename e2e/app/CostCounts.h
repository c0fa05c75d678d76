// SPDX-License-Identifier: BSD-2-Clause-Patent
// ARM instruction counts of the driver's start-up, services and receive handler, taken with the
// performance monitor around calls through the published interfaces and the registered handler.
// Each figure is printed as "E2E: INFO cost NAME[-BYTES] COUNT": the driver's own instructions,
// with the emulator's work for each trapped register access taken out (and, for the start-up,
// the firmware services it calls left in). Without an exact instruction event (QEMU without
// -icount) nothing is counted and one INFO line says so.
#pragma once

#include "firmware/Uefi.h"

// StartImage of the driver, counted as "entry".
EFI_STATUS CountedStartImage(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE Image);

// Counts the receive handler, Read, Write and GetControl; takes the Serial I/O from the
// terminal meanwhile and leaves the ring and the UART's receive FIFO empty.
VOID CountCosts(const VOID *RxHandler);
