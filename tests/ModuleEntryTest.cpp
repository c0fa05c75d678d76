// The image entry: the fixed start-up chain, the driver entry's status as the image's, and what
// stays or goes when the driver entry fails.
#include <gmock/gmock.h>

#include "DriverState.h"
#include "LegacySerialDxe/DriverEntry.h"
#include "LegacySerialDxe/ModuleEntry.h"
#include "LegacySerialDxe/SerialIo.h"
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

// The firmware refuses the install, as for a second copy of the driver: the image returns
// exactly that status, and only what would lead into its code is withdrawn.
TEST_F(ModuleEntryTest, AFailedDriverEntryKeepsTimerAndBufferAndWithdrawsControl) {
  M.Uefi.Publish(EFI_DEVICE_PATH_PROTOCOL_GUID, &SerialDevicePath);

  EXPECT_EQ(Run(), EFI_ALREADY_STARTED);

  EXPECT_EQ(M.Timer.Register(0x08), 1U);
  ASSERT_NE(TraceBuffer, nullptr);
  EXPECT_EQ(M.Uefi.Interface(Image(), TRACE_BUFFER_GUID), TraceBuffer);
  EXPECT_EQ(M.Uefi.ConfigurationTable(TRACE_BUFFER_GUID), TraceBuffer);

  EXPECT_EQ(TraceControl, nullptr);
  EXPECT_TRUE(M.Uefi.HandlesWith(TRACE_CONTROL_GUID).empty());
  EXPECT_EQ(M.Uefi.ConfigurationTable(TRACE_CONTROL_GUID), nullptr);
  EXPECT_EQ(M.HardwareIrq.Handler(SerialIrq), nullptr);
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
