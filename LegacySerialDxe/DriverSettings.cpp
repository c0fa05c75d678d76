// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image's settings record; the link keeps it though no code refers to it.
#include "DriverSettings.h"

#include "LegacySerialDxe/Release.h"

extern "C" __attribute__((used)) constinit const DRIVER_SETTINGS_RECORD<sizeof(RecordedSettings) /
                                                                        sizeof(RecordedSettings[0])>
    DriverSettingsRecord = MakeSettingsRecord(RecordedSettings, DriverVersionMajor,
                                              DriverVersionMinor, DriverVersionPatch);
