// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver entry's sequence and its decisions, seen from the firmware, the interrupt
// controllers and the UART.
#include <gmock/gmock.h>

#include <cstring>

#include "LegacySerialDxe/DriverEntry.h"
#include "LegacySerialDxe/Settings.h"
#include "LegacySerialDxe/SerialIo.h"
#include "MachineFixture.h"
#include "firmware/Guids.h"
#include "platform/UartRegisters.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace {

// The typed register picks the template overload of SerialRegister, giving the bus address on the
// configured port, so the log searches below follow SerialPortIndex.
constexpr uint32_t IntEnable = SerialRegister(UART_INT_ENABLE);

// With default options the hardware interrupt interface is present. The derived fixtures change
// only which interfaces the firmware offers, so the tests differ just in the path the entry takes.
class DriverEntryTest : public MachineTest {
protected:
  explicit DriverEntryTest(sim::MachineOptions Options = {}) : MachineTest(Options) {}

  // Protocols on the handle the driver created.
  std::vector<EFI_GUID> Published() const { return M.Uefi.ProtocolsOn(SerialHandle); }
};

// The hardware lookup misses here, which forces the entry onto its second choice, the platform
// interface.
class PlatformOnlyTest : public DriverEntryTest {
protected:
  PlatformOnlyTest() : DriverEntryTest({.HardwareInterrupt = false, .PlatformInterrupt = true}) {}
};

// Both lookups miss, so the entry has no way to connect its handler and must give up.
class NoInterruptInterfaceTest : public DriverEntryTest {
protected:
  NoInterruptInterfaceTest()
      : DriverEntryTest({.HardwareInterrupt = false, .PlatformInterrupt = false}) {}
};

TEST_F(DriverEntryTest, HardwareInterfaceConnectsSourceThreeAndPublishesTheService) {
  EXPECT_EQ(DriverEntry(Image(), System()), EFI_SUCCESS);

  // An exact list: once the hardware interface is found, the platform one is not even looked up.
  EXPECT_THAT(M.Uefi.Lookups(), ElementsAre(EFI_HARDWARE_INTERRUPT_PROTOCOL_GUID));
  EXPECT_THAT(M.HardwareIrq.Calls(), ElementsAre(sim::RegisterSource(SerialIrq, true)));
  EXPECT_EQ(M.HardwareIrq.Handler(SerialIrq), &RxInterruptHandler);
  EXPECT_THAT(M.PlatformIrq.Calls(), IsEmpty());
  // The enables start at zero here, so 0x206 is exactly the set of bits the driver turns on.
  EXPECT_EQ(M.Uart[SerialUart].InterruptEnable(), 0x206U);

  ASSERT_NE(SerialHandle, nullptr);
  // The service goes on a new handle, not on the image's own.
  EXPECT_NE(SerialHandle, Image());
  EXPECT_THAT(Published(), ElementsAre(EFI_SERIAL_IO_PROTOCOL_GUID, EFI_DEVICE_PATH_PROTOCOL_GUID));
  EXPECT_EQ(M.Uefi.Interface(SerialHandle, EFI_SERIAL_IO_PROTOCOL_GUID), &SerialIo);
  EXPECT_EQ(M.Uefi.Interface(SerialHandle, EFI_DEVICE_PATH_PROTOCOL_GUID), &SerialDevicePath);
}

// The ring exists before the handler can run, the handler before the UART can interrupt, and
// the service is published last.
TEST_F(DriverEntryTest, RingThenHandlerThenEnablesThenInstall) {
  ASSERT_EQ(DriverEntry(Image(), System()), EFI_SUCCESS);
  const auto Installs = sim::CallTo(sim::Service::InstallMultipleProtocolInterfaces);
  // The storage is recognised by pool type and size: one byte for each of the
  // SerialRxBufferEntries entries.
  long Storage = M.Log.Find(sim::Allocation(EfiBootServicesData, SerialRxBufferEntries));
  long Connect =
      M.Log.Find(sim::ControllerCallTo(sim::IrqCall::RegisterInterruptSource, SerialIrq));
  long Enable = M.Log.Find(sim::Writes(IntEnable));
  long InstallAt = M.Log.Find(Installs);
  // Find answers -1 for no match. With Storage at least 0, the strict chain Storage < Connect <
  // Enable < InstallAt also proves that the later three were found.
  ASSERT_GE(Storage, 0) << M.Log.Text();
  EXPECT_LT(Storage, Connect);
  EXPECT_LT(Connect, Enable);
  EXPECT_LT(Enable, InstallAt);
  ASSERT_GE(InstallAt, 0);
  // Searching again from just past the first match shows that there is a single install call.
  EXPECT_EQ(M.Log.Find(Installs, InstallAt + 1), -1);
  // The log entry's A is the index of that call in the firmware's own call list, which holds the
  // arguments. InstallAt must be checked first, as -1 would index outside the log.
  const sim::BootCall &Install = M.Uefi.Calls()[M.Log.All()[InstallAt].A];
  EXPECT_TRUE(Install.NewHandle);
  EXPECT_THAT(Install.Guids,
              ElementsAre(EFI_SERIAL_IO_PROTOCOL_GUID, EFI_DEVICE_PATH_PROTOCOL_GUID));
  ASSERT_NE(RxFifo, nullptr);
  EXPECT_EQ(RxFifo->ElementSize, 1U);
  EXPECT_EQ(RxFifo->ElementCount, SerialRxBufferEntries);
}

// The enable register is read, modified and written back: 0x41 | 0x206 = 0x247. A plain write of
// 0x206 would lose the two bits set beforehand.
TEST_F(DriverEntryTest, EnablingKeepsTheOtherInterruptEnableBits) {
  M.Uart[SerialUart].SetInterruptEnable(0x41);
  ASSERT_EQ(DriverEntry(Image(), System()), EFI_SUCCESS);
  EXPECT_EQ(M.Uart[SerialUart].InterruptEnable(), 0x247U);
}

TEST_F(PlatformOnlyTest, PrepareAttachThenStartAfterTheEnables) {
  EXPECT_EQ(DriverEntry(Image(), System()), EFI_SUCCESS);

  // The order matters: the platform interface is asked for only after the hardware one was not
  // found.
  EXPECT_THAT(M.Uefi.Lookups(),
              ElementsAre(EFI_HARDWARE_INTERRUPT_PROTOCOL_GUID, PLATFORM_INTERRUPT_PROTOCOL_GUID));
  EXPECT_THAT(M.PlatformIrq.Calls(),
              ElementsAre(sim::PrepareSource(SerialIrq), sim::AttachHandler(SerialIrq),
                          sim::StartSource(SerialIrq)));
  // This interface gets the thunk, where the hardware interface gets RxInterruptHandler itself.
  EXPECT_EQ(M.PlatformIrq.Handler(SerialIrq), &RxInterruptThunk);
  EXPECT_THAT(M.HardwareIrq.Calls(), IsEmpty());

  long Attach = M.Log.Find(sim::ControllerCallTo(sim::IrqCall::AttachHandler, SerialIrq));
  long Enable = M.Log.Find(sim::Writes(IntEnable));
  long Start = M.Log.Find(sim::ControllerCallTo(sim::IrqCall::StartSource, SerialIrq));
  // The call list above proves that the attach and the start happened. A missing enable write
  // would give -1 and fail here, so the write lies between the two.
  EXPECT_LT(Attach, Enable);
  EXPECT_LT(Enable, Start);
  EXPECT_THAT(Published(), ElementsAre(EFI_SERIAL_IO_PROTOCOL_GUID, EFI_DEVICE_PATH_PROTOCOL_GUID));
}

// The interface lookup has to come before the ring and the UART, so that this failure leaves
// nothing to undo: no pool taken, no register accessed, no handle made.
TEST_F(NoInterruptInterfaceTest, FailsWithNotFoundBeforeTouchingAnything) {
  EXPECT_EQ(DriverEntry(Image(), System()), EFI_NOT_FOUND);
  EXPECT_THAT(M.Uefi.CallsTo(sim::Service::AllocatePool), IsEmpty());
  EXPECT_THAT(M.Uefi.CallsTo(sim::Service::InstallMultipleProtocolInterfaces), IsEmpty());
  EXPECT_TRUE(M.Memory.Accesses().empty());
  EXPECT_EQ(RxFifo, nullptr);
  EXPECT_EQ(SerialHandle, nullptr);
}

// The first allocation is the ring's record, the second its storage.
class RingAllocationFailureTest : public DriverEntryTest,
                                  public ::testing::WithParamInterface<unsigned> {};

// The parameter says which AllocatePool call fails, counted from 1. With 2 the record already
// exists, so the entry must free it before returning; the live block count at the end checks that.
TEST_P(RingAllocationFailureTest, StopsBeforeConnectingOrTouchingTheUart) {
  M.Uefi.FailCall(sim::Service::AllocatePool, GetParam(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(DriverEntry(Image(), System()), EFI_OUT_OF_RESOURCES);
  EXPECT_THAT(M.HardwareIrq.Calls(), IsEmpty());
  EXPECT_TRUE(M.Memory.Accesses().empty());
  EXPECT_THAT(M.Uefi.CallsTo(sim::Service::InstallMultipleProtocolInterfaces), IsEmpty());
  EXPECT_EQ(RxFifo, nullptr);
  EXPECT_EQ(M.Uefi.LiveBlocks(EfiBootServicesData), 0U);
}

INSTANTIATE_TEST_SUITE_P(RecordOrStorage, RingAllocationFailureTest, ::testing::Values(1U, 2U));

// A second copy of the driver finds its device path taken; the firmware then unloads it, so
// it must leave no interrupt leading into its code.
TEST_F(DriverEntryTest, RefusedInstallWithdrawsTheInterruptConnection) {
  // A device path must be unique in the handle database, so publishing the same one first makes
  // the driver's install answer EFI_ALREADY_STARTED.
  M.Uefi.Publish(EFI_DEVICE_PATH_PROTOCOL_GUID, &SerialDevicePath);
  // Bits that are not the driver's, set beforehand to show that the undoing clears only 0x206:
  // 0x41 becomes 0x247 and then 0x41 again.
  M.Uart[SerialUart].SetInterruptEnable(0x41);

  EXPECT_EQ(DriverEntry(Image(), System()), EFI_ALREADY_STARTED);
  EXPECT_THAT(M.HardwareIrq.Calls(), ElementsAre(sim::RegisterSource(SerialIrq, true),
                                                 sim::RegisterSource(SerialIrq, false)));
  EXPECT_EQ(M.HardwareIrq.Handler(SerialIrq), nullptr);
  EXPECT_EQ(M.Uart[SerialUart].InterruptEnable(), 0x41U);
  EXPECT_TRUE(M.Uefi.HandlesWith(EFI_SERIAL_IO_PROTOCOL_GUID).empty());

  // The ring goes only after nothing can put into it any more, and none of its pool stays.
  const sim::Pattern Registration =
      sim::ControllerCallTo(sim::IrqCall::RegisterInterruptSource, SerialIrq);
  // Registering and unregistering are the same controller call, so the second match, searched from
  // just past the first, is the withdrawal.
  long Unregister = M.Log.Find(Registration, M.Log.Find(Registration) + 1);
  long Disable = M.Log.Find(sim::Writes(IntEnable), Unregister);
  ASSERT_GE(Unregister, 0);
  ASSERT_GE(Disable, 0);
  // Expected order: unregister, clear the enables, free. If no pool were freed, Find would give -1
  // and this would fail too.
  EXPECT_LT(Disable, M.Log.Find(sim::CallTo(sim::Service::FreePool), Unregister));
  EXPECT_THAT(M.Uefi.CallsTo(sim::Service::FreePool), SizeIs(2));
  EXPECT_EQ(RxFifo, nullptr);
  EXPECT_EQ(M.Uefi.LiveBlocks(EfiBootServicesData), 0U);

  // A byte arriving after the failed entry must not reach a handler in an image that is about to
  // be unloaded.
  M.Uart[SerialUart].Receive(0x55);
  EXPECT_EQ(M.Router.Deliveries(SerialIrq), 0U);
}

// The source has another handler, which would get every receive interrupt and could not clear
// the UART: the entry fails with the registration's status and leaves the source alone.
TEST_F(DriverEntryTest, RefusedRegistrationFailsTheEntryWithTheUartEnablesClear) {
  M.HardwareIrq.RefuseRegister = EFI_DEVICE_ERROR;

  EXPECT_EQ(DriverEntry(Image(), System()), EFI_DEVICE_ERROR);
  // One call only: a following unregister would take away the other owner's handler.
  EXPECT_THAT(M.HardwareIrq.Calls(), ElementsAre(sim::RegisterSource(SerialIrq, true)));
  EXPECT_EQ(M.Log.Find(sim::Writes(IntEnable)), -1) << M.Log.Text();
  EXPECT_EQ(M.Uart[SerialUart].InterruptEnable(), 0U);
  EXPECT_THAT(M.Uefi.CallsTo(sim::Service::InstallMultipleProtocolInterfaces), IsEmpty());
  EXPECT_EQ(SerialHandle, nullptr);
  EXPECT_EQ(RxFifo, nullptr);
  // No handler of this driver is connected after the refusal, so no interface may stay recorded
  // for ending its interrupts.
  EXPECT_EQ(RxEndOfInterruptVia, nullptr);
  EXPECT_EQ(M.Uefi.LiveBlocks(EfiBootServicesData), 0U);
}

// The UART's enables were left set and a byte waits: the interrupt comes inside the
// registration, and with end of interrupt built in the handler must already know whom to tell.
TEST_F(DriverEntryTest, AnInterruptTakenDuringTheRegistrationIsDrainedAndEnded) {
  // Enables and a waiting byte together hold the interrupt pending before the entry starts, so it
  // fires as soon as the source is connected.
  M.Uart[SerialUart].SetInterruptEnable(0x206);
  M.Uart[SerialUart].Receive(0x55);

  ASSERT_EQ(DriverEntry(Image(), System()), EFI_SUCCESS);
  long Registration =
      M.Log.Find(sim::ControllerCallTo(sim::IrqCall::RegisterInterruptSource, SerialIrq));
  long Taken = M.Log.Find(sim::InterruptsTaken(SerialIrq));
  ASSERT_GE(Registration, 0);
  EXPECT_GT(Taken, Registration) << M.Log.Text();
  // The driver's own enable write comes after the registration, so an interrupt logged before that
  // write cannot have been caused by it.
  EXPECT_LT(Taken, M.Log.Find(sim::Writes(IntEnable))) << "taken inside the registration";
  EXPECT_EQ(M.Uart[SerialUart].Waiting(), 0U);
  // The expected count follows the build: one end of interrupt when SerialRxEndOfInterrupt is
  // nonzero, otherwise none.
  EXPECT_EQ(M.Log.Count(sim::ControllerCallTo(sim::IrqCall::EndOfInterrupt, SerialIrq)),
            SerialRxEndOfInterrupt != 0 ? 1U : 0U);
}

// The undoing on the platform path is judged by its effect: the enables are back at zero and a
// later byte is not delivered.
TEST_F(PlatformOnlyTest, RefusedInstallClearsTheUartEnables) {
  M.Uefi.Publish(EFI_DEVICE_PATH_PROTOCOL_GUID, &SerialDevicePath);
  EXPECT_EQ(DriverEntry(Image(), System()), EFI_ALREADY_STARTED);
  EXPECT_EQ(M.Uart[SerialUart].InterruptEnable(), 0U);
  EXPECT_EQ(RxFifo, nullptr);
  EXPECT_EQ(M.Uefi.LiveBlocks(EfiBootServicesData), 0U);
  M.Uart[SerialUart].Receive(0x55);
  EXPECT_EQ(M.Router.Deliveries(SerialIrq), 0U);
}

// The rows add up to 20 bytes for the vendor node, 19 for the UART node and 4 for the end, 43 in
// all.
TEST(SerialDevicePathTest, IsTheFortyThreeBytesOfAVendorNodeAUartNodeAndTheEnd) {
  const UINT8 Expected[43] = {0x01, 0x04, 0x14, 0x00, // vendor node
                              0xBA, 0x00, 0xC1, 0x94, 0xBA, 0x62, 0xB5, 0x4C,
                              0xA6, 0x08, 0x3D, 0xC9,                         // vendor GUID
                              0x9C, 0xC7, 0xED, 0x47,                         //
                              0x03, 0x0E, 0x13, 0x00,                         // UART node
                              0x00, 0x00, 0x00, 0x00,                         // reserved
                              0x00, 0xC2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, // 115200
                              0x08, 0x01, 0x01,                               // 8, N, 1
                              0x7F, 0xFF, 0x04, 0x00};                        // end node
  // The size is asserted first: padding between the nodes would show here, and memcmp must not
  // read past a shorter object.
  ASSERT_EQ(sizeof SerialDevicePath, sizeof Expected);
  EXPECT_EQ(std::memcmp(&SerialDevicePath, Expected, sizeof Expected), 0);
}

} // namespace
