// SPDX-License-Identifier: BSD-2-Clause-Patent
// Copy and fill. Both move eight aligned words at a time where they can, bytes otherwise, and
// never call out of the image.
#pragma once

#include "Uefi.h"

// Safe for overlapping ranges; does nothing when Length is 0 or Dest equals Src.
VOID *MemCopy(VOID *Dest, const VOID *Src, UINTN Length);
VOID *MemZero(VOID *Buffer, UINTN Length);
