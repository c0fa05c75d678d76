// SPDX-License-Identifier: BSD-2-Clause-Patent
// Finding interfaces other modules have published.
#pragma once

#include "Uefi.h"

// The first interface installed under Guid, or null when none is.
VOID *ProtocolLocate(const EFI_GUID &Guid);
