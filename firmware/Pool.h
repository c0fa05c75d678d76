// SPDX-License-Identifier: BSD-2-Clause-Patent
// Pool memory from the firmware. Each allocator returns null when the firmware refuses.
#pragma once

#include "Uefi.h"

VOID *PoolAllocate(EFI_MEMORY_TYPE PoolType, UINTN Size);
// Boot-services pool, all bytes cleared.
VOID *PoolAllocateZeroed(UINTN Size);
// Runtime-services pool, contents as the firmware left them.
VOID *PoolAllocateRuntime(UINTN Size);
VOID PoolFree(VOID *Buffer);
