// SPDX-License-Identifier: BSD-2-Clause-Patent
// The two interrupt-controller interfaces the driver can connect its receive handler through.
#pragma once

#include "Uefi.h"

using HARDWARE_INTERRUPT_SOURCE = UINTN;

// Processor state at the interrupt; one pointer, as the ARM form of the interface passes it.
union EFI_SYSTEM_CONTEXT {
  VOID *SystemContextArm;
};

using HARDWARE_INTERRUPT_HANDLER = VOID(EFIAPI *)(HARDWARE_INTERRUPT_SOURCE Source,
                                                  EFI_SYSTEM_CONTEXT SystemContext);

struct EFI_HARDWARE_INTERRUPT_PROTOCOL;

// Registering a null handler unregisters the source.
using HARDWARE_INTERRUPT_REGISTER = EFI_STATUS(EFIAPI *)(EFI_HARDWARE_INTERRUPT_PROTOCOL *This,
                                                         HARDWARE_INTERRUPT_SOURCE Source,
                                                         HARDWARE_INTERRUPT_HANDLER Handler);
using HARDWARE_INTERRUPT_ENABLE = EFI_STATUS(EFIAPI *)(EFI_HARDWARE_INTERRUPT_PROTOCOL *This,
                                                       HARDWARE_INTERRUPT_SOURCE Source);
using HARDWARE_INTERRUPT_DISABLE = EFI_STATUS(EFIAPI *)(EFI_HARDWARE_INTERRUPT_PROTOCOL *This,
                                                        HARDWARE_INTERRUPT_SOURCE Source);
using HARDWARE_INTERRUPT_INTERRUPT_STATE =
    EFI_STATUS(EFIAPI *)(EFI_HARDWARE_INTERRUPT_PROTOCOL *This, HARDWARE_INTERRUPT_SOURCE Source,
                         BOOLEAN *InterruptState);
using HARDWARE_INTERRUPT_END_OF_INTERRUPT =
    EFI_STATUS(EFIAPI *)(EFI_HARDWARE_INTERRUPT_PROTOCOL *This, HARDWARE_INTERRUPT_SOURCE Source);

struct EFI_HARDWARE_INTERRUPT_PROTOCOL {
  HARDWARE_INTERRUPT_REGISTER RegisterInterruptSource;
  HARDWARE_INTERRUPT_ENABLE EnableInterruptSource;
  HARDWARE_INTERRUPT_DISABLE DisableInterruptSource;
  HARDWARE_INTERRUPT_INTERRUPT_STATE GetInterruptSourceState;
  HARDWARE_INTERRUPT_END_OF_INTERRUPT EndOfInterrupt;
};

struct PLATFORM_INTERRUPT_PROTOCOL;

// What the platform interface passes to its handler is its own affair; the driver's handler reads
// no argument, so it is declared without any.
using PLATFORM_INTERRUPT_HANDLER = VOID(EFIAPI *)();

using PLATFORM_INTERRUPT_SOURCE_OP = EFI_STATUS(EFIAPI *)(PLATFORM_INTERRUPT_PROTOCOL *This,
                                                          UINT32 Source);
using PLATFORM_INTERRUPT_ATTACH = EFI_STATUS(EFIAPI *)(PLATFORM_INTERRUPT_PROTOCOL *This,
                                                       UINT32 Source,
                                                       PLATFORM_INTERRUPT_HANDLER Handler);

// Operations are called by position; the third is not used by this driver.
struct PLATFORM_INTERRUPT_PROTOCOL {
  PLATFORM_INTERRUPT_SOURCE_OP StartSource;
  PLATFORM_INTERRUPT_SOURCE_OP PrepareSource;
  VOID *Unused;
  PLATFORM_INTERRUPT_ATTACH AttachHandler;
};
