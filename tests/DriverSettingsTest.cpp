// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image's settings record: the signature, size and version a reader needs, and every
// setting under its name with the value the driver's code is built with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LegacySerialDxe/DriverSettings.h"
#include "LegacySerialDxe/Release.h"

namespace {

// The value recorded under `Name`, or -1 when there is none.
long long Recorded(const char *Name) {
  for (const DRIVER_SETTING &Setting : DriverSettingsRecord.Settings) {
    if (std::strncmp(Setting.Name, Name, sizeof(Setting.Name)) == 0) {
      return Setting.Value;
    }
  }
  return -1;
}

TEST(DriverSettingsTest, TheRecordSaysWhatItIs) {
  const auto &R = DriverSettingsRecord;
  EXPECT_EQ(std::memcmp(R.Signature, "LSDSET1", 8), 0);
  EXPECT_EQ(R.Size, sizeof(R));
  EXPECT_EQ(R.Size, 20 + 12 * R.SettingCount);
  EXPECT_EQ(R.SettingCount, sizeof(R.Settings) / sizeof(R.Settings[0]));
  EXPECT_EQ(R.VersionMajor, DriverVersionMajor);
  EXPECT_EQ(R.VersionMinor, DriverVersionMinor);
  EXPECT_EQ(std::to_string(R.VersionMajor) + "." + std::to_string(R.VersionMinor) + "." +
                std::to_string(R.VersionPatch),
            DriverVersion);
  EXPECT_EQ(R.Reserved, 0);
}

TEST(DriverSettingsTest, EverySettingIsRecordedWithTheValueTheCodeUses) {
  const struct {
    const char *Name;
    long long Value;
  } Expected[] = {
      {"port", SerialPortIndex},
      {"eoi", SerialRxEndOfInterrupt},
      {"txfull", SerialTxWait == UART_TX_WAIT::NotFull ? 1 : 0},
      {"lineset", SerialAcceptLineSettings},
      {"uefi", SerialUefiConformance},
      {"rxring", SerialRxBufferEntries},
      {"trace", TraceBufferSize},
      {"wbase", TraceWordBase},
  };
  for (const auto &E : Expected) {
    EXPECT_EQ(Recorded(E.Name), E.Value) << E.Name;
  }
  EXPECT_EQ(DriverSettingsRecord.SettingCount, sizeof(Expected) / sizeof(Expected[0]))
      << "a setting recorded that this test does not know";
  for (const DRIVER_SETTING &Setting : DriverSettingsRecord.Settings) {
    EXPECT_EQ(Setting.Name[sizeof(Setting.Name) - 1], '\0') << "an unterminated name";
  }
}

} // namespace
