// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the boot entry of the firmware boot (EntryMarker.efi) and the test application share: the
// marker the entry prints and the interface through which it reports that it was started.
#pragma once

#include "e2e/common/E2eUefi.h"

// Printed on the console by the entry, followed by its load options.
inline constexpr CHAR16 EntryMarkerText[] = u"LegacySerialDxe e2e entry started: ";

struct E2E_ENTRY_STARTED_PROTOCOL {
  VOID(EFIAPI *Started)(const CHAR16 *Options);
};
inline constexpr EFI_GUID E2E_ENTRY_STARTED_GUID = {
    0x3C5D1B7E, 0x41A2, 0x4F0B, {0x8E, 0x2C, 0x61, 0xD4, 0x90, 0x7A, 0x15, 0xB3}};
