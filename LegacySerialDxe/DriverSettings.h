// SPDX-License-Identifier: BSD-2-Clause-Patent
// The settings record of this build, as the image carries it. It sits at the end of the image's
// read-only data (".rdata$z" sorts after ".rdata"), so that no other constant moves for it.
#pragma once

#include "LegacySerialDxe/Settings.h"

extern "C" __attribute__((section(".rdata$z")))
const DRIVER_SETTINGS_RECORD<sizeof(RecordedSettings) / sizeof(RecordedSettings[0])>
    DriverSettingsRecord;
