// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Pool.h"

#include "Memory.h"
#include "ServiceTables.h"

// Wraps the firmware's pool calls so that a failed allocation shows as null, with the cleared and
// runtime variants built on the plain one; BootServicesTable must be set before any call.
VOID *PoolAllocate(EFI_MEMORY_TYPE PoolType, UINTN Size) {
  VOID *Buffer = nullptr;
  if (EFI_ERROR(BootServicesTable->AllocatePool(PoolType, Size, &Buffer))) {
    return nullptr;
  }
  return Buffer;
}

VOID *PoolAllocateZeroed(UINTN Size) {
  VOID *Buffer = PoolAllocate(EfiBootServicesData, Size);
  if (Buffer != nullptr) {
    MemZero(Buffer, Size);
  }
  return Buffer;
}

VOID *PoolAllocateRuntime(UINTN Size) {
  return PoolAllocate(EfiRuntimeServicesData, Size);
}

VOID PoolFree(VOID *Buffer) {
  (VOID) BootServicesTable->FreePool(Buffer);
}
