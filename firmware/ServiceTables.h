// SPDX-License-Identifier: BSD-2-Clause-Patent
// The boot services table captured at image entry; null until then.
#pragma once

#include "Uefi.h"

extern EFI_BOOT_SERVICES *BootServicesTable;
