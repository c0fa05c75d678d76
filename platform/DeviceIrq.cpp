// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "DeviceIrq.h"

#include "Platform.h"

// Maps a register block's base to its interrupt number by scanning a writable copy of the
// platform's rows.
static_assert(DeviceIrqRows == 6);
// Rows are copied by index: were DeviceIrqRows raised alone, the added row would be zero-filled
// yet counted.
constinit DEVICE_IRQ_TABLE DeviceIrqTable = {DeviceIrqRows,
                                             {PlatformIrqRows[0], PlatformIrqRows[1],
                                              PlatformIrqRows[2], PlatformIrqRows[3],
                                              PlatformIrqRows[4], PlatformIrqRows[5]}};

const IRQ_MAP_ENTRY *DeviceIrqLookup(UINT32 Base) {
  for (UINT32 I = 0; I < DeviceIrqTable.Count; ++I) {
    if (DeviceIrqTable.Rows[I].Base == Base) {
      return &DeviceIrqTable.Rows[I];
    }
  }
  return nullptr;
}

// Stores to *Irq only on success: 0x00370400 gives 3, while either error leaves the caller's
// value.
EFI_STATUS DeviceGetIrq(UINT32 Base, UINT32 *Irq) {
  const IRQ_MAP_ENTRY *Entry = DeviceIrqLookup(Base);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (Entry->Irq == 0) {
    return EFI_UNSUPPORTED;
  }
  *Irq = Entry->Irq;
  return EFI_SUCCESS;
}
