// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated machine behaves as the firmware and hardware it stands in for; every other test
// relies on that.
#include <gmock/gmock.h>

#include "LegacySerialDxe/DriverEntry.h"
#include "LegacySerialDxe/ModuleEntry.h"
#include "LegacySerialDxe/SerialIo.h"
#include "MachineFixture.h"
#include "StatusAssertions.h"
#include "firmware/Guids.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Drives the simulated machine through its bus, boot services, processor and UART models, and
// compares what comes back with fixed expectations. The fixture supplies the machine as M and the
// firmware's tables through System(). A test that provokes a fault on purpose keeps a FaultCatcher
// in scope, which collects the messages; elsewhere a fault fails the test that caused it. The last
// two suites use no machine: one checks how statuses are printed, the other walks the test
// program's own list of tests.
class SimulationTest : public MachineTest {};

// A GUID made up for these tests. It is not const because LocateProtocol and
// RegisterProtocolNotify take a plain EFI_GUID pointer.
EFI_GUID OtherGuid = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST_F(SimulationTest, AnAccessNoDeviceClaimsIsAFault) {
  FaultCatcher Catch;
  M.Memory.Read32(0xBD360000);
  M.Memory.Write32(0x1000, 1);
  // The address is inside the UART's register block at 0xBD370400 but leaves remainder 2 when
  // divided by 4, so the fault is about alignment and not about a missing device.
  M.Memory.Read32(0xBD370402);
  // Execution goes on after each fault, so all three are collected, in the order of the accesses.
  ASSERT_EQ(Catch.Faults.size(), 3U);
  EXPECT_THAT(Catch.Faults[0], HasSubstr("no device claims the read of 0xBD360000"));
  EXPECT_THAT(Catch.Faults[1], HasSubstr("no device claims the write of 0x1 to 0x1000"));
  EXPECT_THAT(Catch.Faults[2], HasSubstr("unaligned"));
}

TEST_F(SimulationTest, InstallsAreAllOrNothingAndRefuseDuplicates) {
  EFI_BOOT_SERVICES *Bs = System()->BootServices;
  int A = 0, B = 0;
  EFI_HANDLE Handle = nullptr;
  ASSERT_STATUS(Bs->InstallMultipleProtocolInterfaces(&Handle, &OtherGuid, &A, nullptr),
                EFI_SUCCESS);
  ASSERT_NE(Handle, nullptr);
  // Counted after the first install, so that the later comparison shows only the handles added
  // from here on.
  size_t Handles = M.Uefi.HandleCount();

  // The acceptable pair comes first and the duplicate second. A firmware that installed pairs one
  // by one and stopped at the error would leave TRACE_BUFFER_GUID behind, which the check of the
  // handle's protocols would show.
  EXPECT_STATUS(Bs->InstallMultipleProtocolInterfaces(&Handle, GuidArg(TRACE_BUFFER_GUID), &B,
                                                      &OtherGuid, &B, nullptr),
                EFI_INVALID_PARAMETER)
      << "the same GUID twice on one handle";
  EXPECT_THAT(M.Uefi.ProtocolsOn(Handle), ElementsAre(OtherGuid));

  M.Uefi.Publish(EFI_DEVICE_PATH_PROTOCOL_GUID, &SerialDevicePath);
  // The copy has another address but equal bytes, so the refusal below can only come from
  // comparing the contents of device paths.
  SERIAL_DEVICE_PATH Copy = SerialDevicePath;
  EFI_HANDLE Fresh = nullptr;
  EXPECT_STATUS(Bs->InstallMultipleProtocolInterfaces(
                    &Fresh, &OtherGuid, &B, GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &Copy, nullptr),
                EFI_ALREADY_STARTED)
      << "a device path with the same bytes is already installed";
  EXPECT_EQ(Fresh, nullptr);
  // The one extra handle is the one Publish made for the device path; the refused install left
  // none, although its first pair was acceptable.
  EXPECT_EQ(M.Uefi.HandleCount(), Handles + 1);

  // One changed field makes the path a different one, and the install that was refused for equal
  // bytes now succeeds.
  Copy.Uart.BaudRate = 9600;
  EXPECT_STATUS(Bs->InstallMultipleProtocolInterfaces(
                    &Fresh, GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &Copy, nullptr),
                EFI_SUCCESS);
}

TEST_F(SimulationTest, PoolIsAccountedByTypeAndTheNthAllocationCanFail) {
  EFI_BOOT_SERVICES *Bs = System()->BootServices;
  // Arms a failure for the second AllocatePool alone: the first and third requests below go
  // through.
  M.Uefi.FailCall(sim::Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
  VOID *First = nullptr, *Second = nullptr, *Third = nullptr;
  EXPECT_STATUS(Bs->AllocatePool(EfiBootServicesData, 10, &First), EFI_SUCCESS);
  EXPECT_STATUS(Bs->AllocatePool(EfiBootServicesData, 20, &Second), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Second, nullptr);
  EXPECT_STATUS(Bs->AllocatePool(EfiRuntimeServicesData, 30, &Third), EFI_SUCCESS);
  // The refused 20 bytes are not counted, and the 30 bytes of runtime data are kept apart from the
  // 10 of boot data.
  EXPECT_EQ(M.Uefi.LiveBytes(EfiBootServicesData), 10U);
  EXPECT_EQ(M.Uefi.LiveBytes(EfiRuntimeServicesData), 30U);
  // Index 9 is the last of the 10 bytes, so the fill pattern reaches the end of the block.
  EXPECT_EQ(static_cast<UINT8 *>(First)[9], sim::Firmware::PoolFill);
  EXPECT_STATUS(Bs->FreePool(First), EFI_SUCCESS);
  EXPECT_EQ(M.Uefi.LiveBlocks(EfiBootServicesData), 0U);
}

TEST_F(SimulationTest, APendingInterruptWaitsForTheMaskAndRunsMasked) {
  EFI_HARDWARE_INTERRUPT_PROTOCOL *Irq = M.HardwareIrq.Protocol();
  // The handler is passed as a plain function pointer, so its lambda cannot capture; it reports
  // through statics instead.
  static bool RanMasked;
  static unsigned Runs;
  // A static outlives the test, so the count has to start afresh when the test is repeated in one
  // process.
  Runs = 0;
  // Drains the UART, as a real handler must, or the line stays high.
  ASSERT_EQ(Irq->RegisterInterruptSource(Irq, 3,
                                         [](HARDWARE_INTERRUPT_SOURCE, EFI_SYSTEM_CONTEXT) {
                                           ++Runs;
                                           RanMasked = sim::Machine::Live().Processor.IrqMasked();
                                           // The UART's causes are latched: cleared, then read.
                                           sim::Machine::Live().Memory.Write32(0xBD37040C, 0x206);
                                           // Reading the data register takes the byte out of the
                                           // queue. With the queue empty and the cause cleared,
                                           // nothing holds the line up when the handler returns.
                                           sim::Machine::Live().Memory.Read32(0xBD370418);
                                         }),
            EFI_SUCCESS);
  M.Uart[1].SetInterruptEnable(0x206);

  // The mask must be set before the byte arrives, or the interrupt would be taken inside Receive.
  M.Processor.SetIrqMasked(true);
  M.Uart[1].Receive(0x41);
  EXPECT_EQ(Runs, 0U) << "masked: the line stays pending";
  // 0x80 is the IRQ mask bit of the ARM status register. Only that bit is cleared; the others are
  // written back as read.
  M.Processor.WriteControl(M.Processor.ReadControl() & ~0x80U);
  EXPECT_EQ(Runs, 1U) << "taken the moment the mask clears";
  EXPECT_TRUE(RanMasked);
  EXPECT_FALSE(M.Processor.IrqMasked()) << "the interrupted state comes back";

  M.Uart[1].Receive(0x42);
  EXPECT_EQ(Runs, 2U) << "unmasked: taken at once";
  M.Uart[1].SetInterruptEnable(0);
  M.Uart[1].Receive(0x43);
  EXPECT_EQ(Runs, 2U) << "the UART raises no line with its enables clear";
}

// As UEFI firmware does: each install of a registered GUID signals the event once, before the
// install returns, and a lookup through the registration gives each new interface once.
TEST_F(SimulationTest, AnInstallSignalsItsRegistrationsAndTheLookupGivesEachNewInterfaceOnce) {
  // Travels to the notification function as its context, because a lambda without captures has no
  // other way to reach the boot services, the registration and the results.
  struct SEEN {
    EFI_BOOT_SERVICES *Bs;
    VOID *Registration = nullptr;
    std::vector<VOID *> Found;
    unsigned Signals = 0;
  } Seen{System()->BootServices, nullptr, {}, 0};
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Seen.Bs->CreateEvent(
                sim::EvtNotifySignal, sim::TplCallback,
                [](EFI_EVENT, VOID *Context) {
                  auto &S = *static_cast<SEEN *>(Context);
                  ++S.Signals;
                  VOID *Interface = nullptr;
                  // Each successful lookup moves the registration past one interface, so the loop
                  // ends once every new one has been given. A lookup that kept returning the same
                  // interface would never leave it.
                  while (S.Bs->LocateProtocol(&OtherGuid, S.Registration, &Interface) ==
                         EFI_SUCCESS) {
                    S.Found.push_back(Interface);
                  }
                },
                &Seen, &Event),
            EFI_SUCCESS);
  // Fills in Seen.Registration before the first install, which is when the notification function
  // first needs it.
  ASSERT_STATUS(Seen.Bs->RegisterProtocolNotify(&OtherGuid, Event, &Seen.Registration),
                EFI_SUCCESS);

  int A = 0, B = 0, C = 0;
  EFI_HANDLE First = nullptr, Second = nullptr;
  ASSERT_STATUS(Seen.Bs->InstallMultipleProtocolInterfaces(&First, &OtherGuid, &A, nullptr),
                EFI_SUCCESS);
  EXPECT_THAT(Seen.Found, ElementsAre(&A)) << "told before the install returned";
  ASSERT_STATUS(Seen.Bs->InstallMultipleProtocolInterfaces(&Second, GuidArg(TRACE_BUFFER_GUID), &C,
                                                           &OtherGuid, &B, nullptr),
                EFI_SUCCESS);
  // First already carries OtherGuid, but this install adds only another GUID to it, so the count
  // must stay at two: one signal for A and one for B.
  ASSERT_STATUS(
      Seen.Bs->InstallMultipleProtocolInterfaces(&First, GuidArg(TRACE_BUFFER_GUID), &C, nullptr),
      EFI_SUCCESS);
  EXPECT_EQ(Seen.Signals, 2U) << "only installs of the registered GUID signal";
  EXPECT_THAT(Seen.Found, ElementsAre(&A, &B));

  ASSERT_STATUS(Seen.Bs->CloseEvent(Event), EFI_SUCCESS);
  EFI_HANDLE Third = nullptr;
  ASSERT_STATUS(Seen.Bs->InstallMultipleProtocolInterfaces(&Third, &OtherGuid, &C, nullptr),
                EFI_SUCCESS);
  EXPECT_EQ(Seen.Signals, 2U) << "a closed event is not signalled";
  EXPECT_STATUS(Seen.Bs->RegisterProtocolNotify(&OtherGuid, Event, &Seen.Registration),
                EFI_INVALID_PARAMETER);
}

// The fuzzers reuse one machine: after a reset, a start-up makes exactly the calls and accesses
// it makes on a new machine.
TEST_F(SimulationTest, AResetMachineRunsAStartUpAsANewOneDoes) {
  // The driver's globals live in the process and not in the machine, so they are reset here and
  // not by M.Reset(). The returned journal text is what the two runs are compared by.
  auto StartUp = [this] {
    ResetDriverGlobals();
    EXPECT_STATUS(CaptureServiceTables(Image(), System()), EFI_SUCCESS);
    EXPECT_STATUS(DriverEntry(Image(), System()), EFI_SUCCESS);
    M.Uart[SerialUart].Receive({0x31, 0x32});
    return M.Log.Text();
  };
  const std::string OnANewMachine = StartUp();
  // Leaves three kinds of state behind, a UART delay, an armed allocation failure and a timer
  // register, for the reset to remove.
  M.Uart[SerialUart].SetTxBusyPolls(3);
  M.Uefi.FailCall(sim::Service::AllocatePool, 3, EFI_OUT_OF_RESOURCES);
  M.Timer.Preset(0x40, 1);

  M.Reset();
  EXPECT_TRUE(M.Log.All().empty());
  EXPECT_TRUE(M.Uefi.LivePool().empty());
  EXPECT_EQ(StartUp(), OnANewMachine);
  // Had the count survived the reset, it would be 4: two bytes from each of the two start-ups.
  EXPECT_EQ(M.Router.Deliveries(SerialIrq), 2U) << "one interrupt for each byte, as on a new one";
  EXPECT_EQ(M.Timer.Register(0x40), 0U);
}

TEST_F(SimulationTest, UartStatusFollowsTheReceiveQueue) {
  constexpr uint32_t Status = 0xBD370404, Data = 0xBD370418;
  // Bit 0x10 is the receiver's empty flag: set before any byte arrives, clear while at least one
  // waits.
  EXPECT_NE(M.Memory.Read32(Status) & 0x10, 0U);
  M.Uart[1].Receive({0x61, 0x62});
  EXPECT_EQ(M.Memory.Read32(Status) & 0x10, 0U);
  EXPECT_EQ(M.Memory.Read32(Data), 0x61U);
  // Still clear after the first read, because 0x62 is waiting; only the second read empties the
  // queue.
  EXPECT_EQ(M.Memory.Read32(Status) & 0x10, 0U);
  EXPECT_EQ(M.Memory.Read32(Data), 0x62U);
  EXPECT_NE(M.Memory.Read32(Status) & 0x10, 0U);

  FaultCatcher Catch;
  M.Memory.Read32(Data);
  EXPECT_THAT(Catch.Faults, ElementsAre(HasSubstr("RX_DATA read while RX_EMPTY is set")));
}

} // namespace

namespace {

// A status mismatch in a test reads as the journal writes statuses: by name and in hex.
TEST(StatusTextTest, AMismatchPrintsBothStatusesByNameAndHex) {
  // Error statuses carry their error bit at the top of the word, so the digits depend on the width
  // of EFI_STATUS. Building the text with sim::Hex keeps the test independent of it.
  const std::string Timeout = "EFI_TIMEOUT (" + sim::Hex(EFI_TIMEOUT) + ")";
  EXPECT_EQ(sim::StatusText(EFI_TIMEOUT), Timeout);
  EXPECT_EQ(sim::StatusText(EFI_SUCCESS), "EFI_SUCCESS (0x0)");
  EXPECT_EQ(sim::StatusText(EfiError(99)), sim::Hex(EfiError(99))) << "unnamed: hex alone";

  ::testing::AssertionResult Result =
      lsdtest::StatusEq("Io->Read(...)", "EFI_SUCCESS", EFI_TIMEOUT, EFI_SUCCESS);
  // StatusEq was called directly because EXPECT_STATUS would have recorded this intended mismatch
  // as a failure of the test itself.
  ASSERT_FALSE(Result);
  EXPECT_THAT(Result.message(), HasSubstr("Io->Read(...) is EFI_SUCCESS, EFI_SUCCESS (0x0)"));
  EXPECT_THAT(Result.message(), HasSubstr("Actual: " + Timeout));
  EXPECT_TRUE(lsdtest::StatusEq("a", "b", EFI_NOT_FOUND, EFI_NOT_FOUND));
}

} // namespace

namespace {

// A parameterised case is listed, and named in CTest, by what its parameter prints: that must be
// a name, not the bytes of a record that holds a pointer and changes from build to build.
TEST(TestNamesTest, EveryParameterisedCasePrintsItsParameterByName) {
  const ::testing::UnitTest &All = *::testing::UnitTest::GetInstance();
  int Parameterised = 0;
  // The total counts include tests that a filter leaves out, so the check covers the whole program
  // even when this test runs alone.
  for (int S = 0; S < All.total_test_suite_count(); ++S) {
    const ::testing::TestSuite &Suite = *All.GetTestSuite(S);
    for (int T = 0; T < Suite.total_test_count(); ++T) {
      const ::testing::TestInfo &Info = *Suite.GetTestInfo(T);
      // GoogleTest gives a null value_param for a test that has no value parameter.
      if (Info.value_param() == nullptr) {
        continue;
      }
      ++Parameterised;
      // GoogleTest prints a value it has no printer for as its size and raw bytes, in the form
      // "16-byte object <...>". Finding that text means the parameter type lacks a printer.
      EXPECT_THAT(Info.value_param(), ::testing::Not(HasSubstr("-byte object")))
          << Suite.name() << "." << Info.name();
    }
  }
  // Without a single parameterised test the loop would check nothing and still pass.
  EXPECT_GT(Parameterised, 0);
}

} // namespace
