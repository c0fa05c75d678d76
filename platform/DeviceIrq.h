// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform's table from a device's register base to its interrupt number.
#pragma once

#include "firmware/Uefi.h"

struct IRQ_MAP_ENTRY {
  UINT32 Base;
  UINT32 Aux;
  UINT32 Irq;
};

inline constexpr UINT32 DeviceIrqRows = 6;

struct DEVICE_IRQ_TABLE {
  UINT32 Count;
  IRQ_MAP_ENTRY Rows[DeviceIrqRows];
};

extern DEVICE_IRQ_TABLE DeviceIrqTable;

// First row whose Base matches, or null.
const IRQ_MAP_ENTRY *DeviceIrqLookup(UINT32 Base);
// EFI_NOT_FOUND without a row, EFI_UNSUPPORTED for a row whose Irq is 0.
EFI_STATUS DeviceGetIrq(UINT32 Base, UINT32 *Irq);
