// SPDX-License-Identifier: BSD-2-Clause-Patent
// The Serial I/O service as a client finds it after the driver's entry, over either interrupt
// interface, with the calls the serial suites make.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "LegacySerialDxe/DriverEntry.h"
#include "LegacySerialDxe/Settings.h"
#include "MachineFixture.h"
#include "StatusAssertions.h"
#include "firmware/Guids.h"
#include "firmware/SerialIoProtocol.h"

// Which contract the build's services keep: the UEFI specification's, or the driver's own.
inline constexpr bool UefiProfile = SerialUefiConformance != 0;

inline std::vector<uint8_t> Bytes(const char *Text) {
  return std::vector<uint8_t>(Text, Text + std::strlen(Text));
}

class SerialTestBase : public MachineTest, public ::testing::WithParamInterface<Via> {
protected:
  SerialTestBase() : MachineTest(OptionsFor(GetParam())) {}
  void SetUp() override {
    ASSERT_STATUS(DriverEntry(Image(), System()), EFI_SUCCESS);
    Io = static_cast<EFI_SERIAL_IO_PROTOCOL *>(
        M.Uefi.Interface(SerialHandle, EFI_SERIAL_IO_PROTOCOL_GUID));
    ASSERT_NE(Io, nullptr);
  }

  std::vector<uint8_t> Read(UINTN Want, EFI_STATUS *Status = nullptr) {
    std::vector<uint8_t> Buffer(Want + 1, 0xEE);
    UINTN Size = Want;
    EFI_STATUS Result = Io->Read(Io, &Size, Buffer.data());
    if (Status != nullptr) {
      *Status = Result;
    }
    EXPECT_LE(Size, Want);
    EXPECT_EQ(Buffer[Want], 0xEE) << "Read wrote past the caller's buffer";
    Buffer.resize(Size);
    return Buffer;
  }

  UINT32 Control() {
    UINT32 Bits = 0;
    EXPECT_STATUS(Io->GetControl(Io, &Bits), EFI_SUCCESS);
    return Bits;
  }

  EFI_SERIAL_IO_PROTOCOL *Io = nullptr;
};

#define LSD_INSTANTIATE_SERIAL_SUITE(Suite)                                                        \
  INSTANTIATE_TEST_SUITE_P(BothInterruptInterfaces, Suite,                                         \
                           ::testing::Values(Via::Hardware, Via::Platform),                        \
                           [](const auto &Info) { return ViaName(Info.param); })
