// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "DeviceIrq.h"

constinit DEVICE_IRQ_TABLE DeviceIrqTable = {DeviceIrqRows,
                                             {{0x00360000, 1, 13},
                                              {0x00370000, 1, 2},
                                              {0x00370400, 1, 3},
                                              {0x00370800, 1, 4},
                                              {0x00370C00, 1, 5},
                                              {0x00373800, 1, 6}}};

const IRQ_MAP_ENTRY *DeviceIrqLookup(UINT32 Base) {
  for (UINT32 I = 0; I < DeviceIrqTable.Count; ++I) {
    if (DeviceIrqTable.Rows[I].Base == Base) {
      return &DeviceIrqTable.Rows[I];
    }
  }
  return nullptr;
}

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
