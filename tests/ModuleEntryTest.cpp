// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image entry: the fixed start-up chain, the driver entry's status as the image's, and what
// stays or goes when the driver entry fails.
#include <gmock/gmock.h>

#include "LegacySerialDxe/DriverEntry.h"
#include "LegacySerialDxe/ModuleEntry.h"
#include "LegacySerialDxe/SerialIo.h"
#include "MachineFixture.h"
#include "firmware/Guids.h"
#include "firmware/ServiceTables.h"
#include "trace/TraceBuffer.h"

using ::testing::ElementsAre;

namespace {

class ModuleEntryTest : public MachineTest {
protected:
  ModuleEntryTest() { ResetDriverGlobals(); }
  EFI_STATUS Run() { return ModuleEntryPoint(Image(), System()); }
};

TEST_F(ModuleEntryTest, CapturesTablesStartsTimerPublishesTraceThenRunsTheDriver) {
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(BootServicesTable, System()->BootServices);

  constexpr uint32_t Timer = sim::Machine::TimerWindowBase;
  long TimerCheck = M.Log.Find(sim::Reads(Timer + 0x40));
  long TraceLookup = M.Log.Find(sim::CallTo(sim::Service::LocateProtocol, TRACE_BUFFER_GUID));
  long DriverLookup =
      M.Log.Find(sim::CallTo(sim::Service::LocateProtocol, EFI_HARDWARE_INTERRUPT_PROTOCOL_GUID));
  ASSERT_EQ(TimerCheck, 0) << "the timer is the first thing touched\n" << M.Log.Text();
  EXPECT_LT(M.Log.Find(sim::Writes(Timer + 0x08, 1)), TraceLookup);
  EXPECT_LT(TraceLookup, DriverLookup);

  EXPECT_EQ(TraceBuffer->CounterFrequency, 1000000U);
  EXPECT_EQ(M.Uefi.HandlesWith(EFI_SERIAL_IO_PROTOCOL_GUID), std::vector<EFI_HANDLE>{SerialHandle});
}

// Another module finds the control interface after a good start, by lookup and in the
// configuration table, and it drives the published buffer.
TEST_F(ModuleEntryTest, AfterASuccessfulStartTheTraceControlStaysPublishedAndAnswers) {
  ASSERT_EQ(Run(), EFI_SUCCESS);
  VOID *Found = nullptr;
  ASSERT_EQ(System()->BootServices->LocateProtocol(GuidArg(TRACE_CONTROL_GUID), nullptr, &Found),
            EFI_SUCCESS);
  EXPECT_EQ(M.Uefi.ConfigurationTable(TRACE_CONTROL_GUID), Found);
  auto *Buffer = static_cast<TRACE_BUFFER_HEADER *>(M.Uefi.ConfigurationTable(TRACE_BUFFER_GUID));
  ASSERT_NE(Buffer, nullptr);
  EXPECT_EQ(static_cast<TRACE_CONTROL_PROTOCOL *>(Found)->SetEnable(1), EFI_SUCCESS);
  EXPECT_EQ(Buffer->Enabled, 1U);
}

// Firmware may leave anything in a lookup's output when it fails: whatever is left there, the
// interface counts as absent. Every lookup here fails, leaving the address of a zeroed block.
struct FAILED_LOOKUP {
  const char *Name;
  unsigned Occurrence; // of LocateProtocol: trace buffer, trace control, hardware interrupt
};

class FailedLookupTest : public MachineTest, public ::testing::WithParamInterface<FAILED_LOOKUP> {
protected:
  FailedLookupTest() : MachineTest({.HardwareInterrupt = true, .PlatformInterrupt = true}) {
    ResetDriverGlobals();
    TheirBuffer.Signature = TRACE_BUFFER_SIGNATURE;
    M.Uefi.Publish(TRACE_BUFFER_GUID, &TheirBuffer);
    M.Uefi.Publish(TRACE_CONTROL_GUID, &TheirControl);
    M.Uefi.OutputOnFailure = Garbage;
    M.Uefi.FailCall(sim::Service::LocateProtocol, GetParam().Occurrence, EFI_DEVICE_ERROR);
  }
  alignas(16) UINT8 Garbage[256] = {};
  TRACE_BUFFER_HEADER TheirBuffer{};
  TRACE_CONTROL_PROTOCOL TheirControl{&SetEnable, &WriteWord};
};

TEST_P(FailedLookupTest, IsTreatedAsAbsent) {
  ASSERT_EQ(ModuleEntryPoint(Image(), System()), EFI_SUCCESS);
  EXPECT_NE(static_cast<VOID *>(TraceBuffer), Garbage);
  EXPECT_NE(static_cast<VOID *>(TraceControl), Garbage);
  switch (GetParam().Occurrence) {
  case 1: // a buffer of its own, published, though another module's is there
    EXPECT_NE(TraceBuffer, &TheirBuffer);
    EXPECT_EQ(M.Uefi.Interface(Image(), TRACE_BUFFER_GUID), TraceBuffer);
    EXPECT_EQ(TraceControl, &TheirControl);
    break;
  case 2:
    EXPECT_EQ(TraceBuffer, &TheirBuffer);
    EXPECT_NE(TraceControl, &TheirControl);
    EXPECT_EQ(M.Uefi.Interface(Image(), TRACE_CONTROL_GUID), TraceControl);
    break;
  default: // the platform interface in place of the hardware one
    EXPECT_THAT(M.HardwareIrq.Calls(), ::testing::IsEmpty());
    EXPECT_THAT(M.PlatformIrq.Calls(),
                ElementsAre(sim::PrepareSource(SerialIrq), sim::AttachHandler(SerialIrq),
                            sim::StartSource(SerialIrq)));
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(EachLookup, FailedLookupTest,
                         ::testing::Values(FAILED_LOOKUP{"TraceBuffer", 1},
                                           FAILED_LOOKUP{"TraceControl", 2},
                                           FAILED_LOOKUP{"HardwareInterrupt", 3}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// The driver entry fails: the firmware refuses the install, as for a second copy of the
// driver, or the receive interrupt's source already has a handler. The image returns exactly
// that status, and only what would lead into its code is withdrawn.
struct FAILED_ENTRY {
  const char *Name;
  EFI_STATUS Status;
  void (*Arrange)(sim::Machine &M, EFI_STATUS Status);
};

class FailedEntryTest : public ModuleEntryTest, public ::testing::WithParamInterface<FAILED_ENTRY> {
};

TEST_P(FailedEntryTest, KeepsTimerAndBufferAndPublishesNothingThatLeadsIntoTheImage) {
  GetParam().Arrange(M, GetParam().Status);

  EXPECT_EQ(Run(), GetParam().Status);

  EXPECT_EQ(M.Timer.Register(0x08), 1U);
  ASSERT_NE(TraceBuffer, nullptr);
  EXPECT_EQ(M.Uefi.Interface(Image(), TRACE_BUFFER_GUID), TraceBuffer);
  EXPECT_EQ(M.Uefi.ConfigurationTable(TRACE_BUFFER_GUID), TraceBuffer);

  EXPECT_EQ(TraceControl, nullptr);
  EXPECT_TRUE(M.Uefi.HandlesWith(TRACE_CONTROL_GUID).empty());
  EXPECT_EQ(M.Uefi.ConfigurationTable(TRACE_CONTROL_GUID), nullptr);
  EXPECT_EQ(M.HardwareIrq.Handler(SerialIrq), nullptr);
  EXPECT_TRUE(M.Uefi.HandlesWith(EFI_SERIAL_IO_PROTOCOL_GUID).empty());
  EXPECT_EQ(M.Uart[SerialUart].InterruptEnable(), 0U);
  EXPECT_EQ(M.Uefi.LiveBlocks(EfiBootServicesData), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    EachFailure, FailedEntryTest,
    ::testing::Values(FAILED_ENTRY{"InstallRefused", EFI_ALREADY_STARTED,
                                   [](sim::Machine &M, EFI_STATUS) {
                                     M.Uefi.Publish(EFI_DEVICE_PATH_PROTOCOL_GUID,
                                                    &SerialDevicePath);
                                   }},
                      FAILED_ENTRY{"RegistrationRefused", EFI_DEVICE_ERROR,
                                   [](sim::Machine &M, EFI_STATUS Status) {
                                     M.HardwareIrq.RefuseRegister = Status;
                                   }}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// The control could not be allocated, so it was never published: a failed entry after that has
// nothing of it to withdraw, and must not install a null table under its GUID.
TEST_F(ModuleEntryTest, AFailedEntryWithdrawsNoControlThatWasNeverCreated) {
  M.Uefi.Publish(EFI_DEVICE_PATH_PROTOCOL_GUID, &SerialDevicePath);
  M.Uefi.FailCall(sim::Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES); // buffer, then control

  EXPECT_EQ(Run(), EFI_ALREADY_STARTED);
  EXPECT_THAT(M.Uefi.CallsTo(sim::Service::UninstallMultipleProtocolInterfaces), ::testing::IsEmpty());
  for (const sim::BootCall &Call : M.Uefi.CallsTo(sim::Service::InstallConfigurationTable)) {
    EXPECT_FALSE(Call.NullPointer) << sim::Print(Call);
  }
  EXPECT_EQ(M.Uefi.ConfigurationTable(TRACE_BUFFER_GUID), TraceBuffer);
}

TEST_F(ModuleEntryTest, ASecondCopyFindsTheFirstsTraceInterfacesAndLeavesThem) {
  ASSERT_EQ(Run(), EFI_SUCCESS);
  TRACE_BUFFER_HEADER *FirstBuffer = TraceBuffer;
  TRACE_CONTROL_PROTOCOL *FirstControl = TraceControl;
  HARDWARE_INTERRUPT_HANDLER FirstHandler = M.HardwareIrq.Handler(SerialIrq);

  // The second copy starts with its own, fresh module globals.
  ResetDriverGlobals();
  EXPECT_EQ(Run(), EFI_ALREADY_STARTED);
  EXPECT_EQ(TraceBuffer, FirstBuffer);
  EXPECT_EQ(TraceControl, FirstControl);
  EXPECT_EQ(M.Uefi.ConfigurationTable(TRACE_CONTROL_GUID), FirstControl);
  EXPECT_EQ(M.HardwareIrq.Handler(SerialIrq), FirstHandler)
      << "its own registration was refused, so the first copy's stays";
  EXPECT_EQ(M.Uart[SerialUart].InterruptEnable(), 0x206U);
}

// Lookups in order: trace buffer, trace control, then the driver's hardware interrupt interface.
TEST_F(ModuleEntryTest, ReturnsTheDriverEntrysOwnErrorUnchanged) {
  M.Uefi.FailCall(sim::Service::LocateProtocol, 3, EFI_NOT_FOUND);
  EXPECT_EQ(Run(), EFI_NOT_FOUND);
  EXPECT_THAT(M.Uefi.Lookups(),
              ElementsAre(TRACE_BUFFER_GUID, TRACE_CONTROL_GUID,
                          EFI_HARDWARE_INTERRUPT_PROTOCOL_GUID, PLATFORM_INTERRUPT_PROTOCOL_GUID));
  EXPECT_NE(TraceBuffer, nullptr);
  EXPECT_EQ(TraceControl, nullptr);
}

} // namespace
