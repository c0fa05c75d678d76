// SPDX-License-Identifier: BSD-2-Clause-Patent
// The settings record: a read-only record in the image that says which build it is, so that a
// tool holding only the .efi, .ffs or .fv (pe-check, the firmware boot's runner) can read the
// version and every build-time setting. Nothing in the driver reads it.
//
// Layout, little-endian, 4-byte aligned: the 8-byte signature "LSDSET1\0", the record's size in
// bytes (UINT16), the number of settings (UINT16), the version's major, minor and patch numbers
// (UINT16 each) and a zero UINT16; then per setting its name (NUL-padded, at most 7 characters)
// and its value (UINT32). A reader finds the record by its signature and takes the settings by
// name, so a later build may add settings without breaking it.
#pragma once

#include "firmware/Uefi.h"

struct DRIVER_SETTING {
  CHAR8 Name[8];
  UINT32 Value;
};
static_assert(sizeof(DRIVER_SETTING) == 12);

inline constexpr CHAR8 DriverSettingsSignature[8] = {'L', 'S', 'D', 'S', 'E', 'T', '1', '\0'};

template <UINTN Count>
struct DRIVER_SETTINGS_RECORD {
  CHAR8 Signature[8];
  UINT16 Size;
  UINT16 SettingCount;
  UINT16 VersionMajor;
  UINT16 VersionMinor;
  UINT16 VersionPatch;
  UINT16 Reserved;
  DRIVER_SETTING Settings[Count];
};

// The record of the given settings and version.
template <UINTN Count>
constexpr DRIVER_SETTINGS_RECORD<Count> MakeSettingsRecord(const DRIVER_SETTING (&Settings)[Count],
                                                           UINT16 Major, UINT16 Minor,
                                                           UINT16 Patch) {
  DRIVER_SETTINGS_RECORD<Count> Record = {};
  for (UINTN I = 0; I < sizeof(Record.Signature); ++I) {
    Record.Signature[I] = DriverSettingsSignature[I];
  }
  Record.Size = static_cast<UINT16>(sizeof(Record));
  Record.SettingCount = static_cast<UINT16>(Count);
  Record.VersionMajor = Major;
  Record.VersionMinor = Minor;
  Record.VersionPatch = Patch;
  for (UINTN I = 0; I < Count; ++I) {
    Record.Settings[I] = Settings[I];
  }
  return Record;
}
