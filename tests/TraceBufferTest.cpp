// SPDX-License-Identifier: BSD-2-Clause-Patent
// The trace buffer and its control interface, in a firmware where other modules may already
// have published either one.
#include <gmock/gmock.h>

#include "MachineFixture.h"
#include "StatusAssertions.h"
#include "firmware/Guids.h"
#include "trace/TraceBuffer.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Init is left to each test, so that published records or a failing allocation can be set up
// before the driver runs. It points the globals TraceBuffer and TraceControl at records found or
// created, and a failed allocation leaves the matching one null.
class TraceBufferTest : public MachineTest {
protected:
  EFI_STATUS Init() { return TraceBufferInit(Image(), System()); }

  bool OnImageHandle(const EFI_GUID &Guid, const VOID *Interface) const {
    // An absent interface also comes back as null, so a match means something only for a non-null
    // pointer.
    return M.Uefi.Interface(Image(), Guid) == Interface;
  }
  const UINT8 *Bytes() const { return reinterpret_cast<const UINT8 *>(TraceBuffer); }
};

TEST_F(TraceBufferTest, CreatesAndPublishesBothWhenNoModuleHas) {
  EXPECT_STATUS(Init(), EFI_SUCCESS);
  ASSERT_NE(TraceBuffer, nullptr);
  ASSERT_NE(TraceControl, nullptr);

  EXPECT_TRUE(OnImageHandle(TRACE_BUFFER_GUID, TraceBuffer));
  EXPECT_TRUE(OnImageHandle(TRACE_CONTROL_GUID, TraceControl));
  EXPECT_EQ(M.Uefi.ConfigurationTable(TRACE_BUFFER_GUID), TraceBuffer);
  EXPECT_EQ(M.Uefi.ConfigurationTable(TRACE_CONTROL_GUID), TraceControl);
  // Each record is an interface first and a configuration table after, so that a module told of
  // the install finds the table only once the interface is there.
  for (const EFI_GUID &Guid : {TRACE_BUFFER_GUID, TRACE_CONTROL_GUID}) {
    long Installed = M.Log.Find(sim::CallTo(sim::Service::InstallMultipleProtocolInterfaces, Guid));
    long Tabled = M.Log.Find(sim::CallTo(sim::Service::InstallConfigurationTable, Guid));
    ASSERT_GE(Installed, 0) << sim::GuidName(Guid);
    // Find gives a negative position for a call that was not made, so a missing table install
    // fails this check too.
    EXPECT_LT(Installed, Tabled) << sim::GuidName(Guid) << " became a table before an interface";
  }

  const TRACE_BUFFER_HEADER &H = *TraceBuffer;
  // Reads the signature byte by byte from its lowest address, so its order in memory is checked;
  // the length is explicit because the field has no terminator of its own.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&H.Signature), 4), "TRCB");
  EXPECT_EQ(H.Revision, 0x00010000U);
  EXPECT_EQ(H.TotalSize, TraceBufferSize);
  EXPECT_EQ(H.EntrySize, 8U);
  // The header takes 64 bytes and the remainder is divided into 8-byte entries: a total of 4096
  // would give (4096 - 64) / 8 = 504.
  EXPECT_EQ(H.EntryCount, (TraceBufferSize - 64) / 8);
  EXPECT_EQ(H.Spare0, 0U);
  EXPECT_EQ(H.CounterFrequency, 1000000U);
  EXPECT_EQ(H.CounterStart, 0U);
  EXPECT_EQ(H.CounterEnd, 0xFFFFFFFFU);
  EXPECT_EQ(H.Spare1, 0U);
  EXPECT_EQ(H.Enabled, 0U);
  for (UINT8 B : H.Spare2) {
    EXPECT_EQ(B, 0U);
  }
  // Only the header is cleared; the entries stay as the firmware handed them out.
  for (size_t I = sizeof(TRACE_BUFFER_HEADER); I < TraceBufferSize; ++I) {
    ASSERT_EQ(Bytes()[I], sim::Firmware::PoolFill) << "entry byte " << I;
  }

  EXPECT_EQ(TraceControl->SetEnable, &SetEnable);
  EXPECT_EQ(TraceControl->WriteWord, &WriteWord);
  // Both records must live in runtime services memory, which stays reserved after boot services
  // end, and their sizes must account for all of it.
  EXPECT_EQ(M.Uefi.LiveBytes(EfiRuntimeServicesData),
            TraceBufferSize + sizeof(TRACE_CONTROL_PROTOCOL));
  EXPECT_EQ(M.Uefi.LiveBlocks(EfiBootServicesData), 0U);
}

TEST_F(TraceBufferTest, UsesWhatOtherModulesPublishedAndCreatesNothing) {
  TRACE_BUFFER_HEADER Theirs{};
  TRACE_CONTROL_PROTOCOL TheirControl{};
  M.Uefi.Publish(TRACE_BUFFER_GUID, &Theirs);
  M.Uefi.Publish(TRACE_CONTROL_GUID, &TheirControl);
  // Counted after the two Publish calls, so that a change can only come from Init.
  size_t Handles = M.Uefi.HandleCount();

  EXPECT_STATUS(Init(), EFI_SUCCESS);
  EXPECT_EQ(TraceBuffer, &Theirs);
  EXPECT_EQ(TraceControl, &TheirControl);
  EXPECT_THAT(M.Uefi.CallsTo(sim::Service::AllocatePool), IsEmpty());
  EXPECT_THAT(M.Uefi.CallsTo(sim::Service::InstallMultipleProtocolInterfaces), IsEmpty());
  EXPECT_THAT(M.Uefi.CallsTo(sim::Service::InstallConfigurationTable), IsEmpty());
  EXPECT_EQ(M.Uefi.HandleCount(), Handles);
}

TEST_F(TraceBufferTest, AFoundBufferIsDrivenByAControlInterfaceCreatedHere) {
  TRACE_BUFFER_HEADER Theirs{};
  M.Uefi.Publish(TRACE_BUFFER_GUID, &Theirs);

  EXPECT_STATUS(Init(), EFI_SUCCESS);
  EXPECT_EQ(TraceBuffer, &Theirs);
  ASSERT_NE(TraceControl, nullptr);
  EXPECT_TRUE(OnImageHandle(TRACE_CONTROL_GUID, TraceControl));
  EXPECT_EQ(M.Uefi.ConfigurationTable(TRACE_BUFFER_GUID), nullptr) << "theirs to publish";
  const std::vector<sim::BootCall> Allocations = M.Uefi.CallsTo(sim::Service::AllocatePool);
  ASSERT_EQ(Allocations.size(), 1U);
  EXPECT_EQ(Allocations[0].Type, EfiRuntimeServicesData);
  EXPECT_EQ(Allocations[0].Size, sizeof(TRACE_CONTROL_PROTOCOL));

  // The new interface works on the adopted buffer: SetEnable reaches the other module's record
  // through TraceBuffer.
  EXPECT_STATUS(TraceControl->SetEnable(1), EFI_SUCCESS);
  EXPECT_EQ(Theirs.Enabled, 1U);
}

TEST_F(TraceBufferTest, SetEnableEnablesOnlyForExactlyOne) {
  ASSERT_STATUS(Init(), EFI_SUCCESS);
  struct CASE {
    UINT32 Value;
    UINT8 Enabled;
  };
  // A 1 ahead of 2, 0 and 0xFFFFFFFF gives each of them something to clear. 0x101 starts from the
  // disabled state instead, so that storing just its low byte, 0x101 & 0xFF = 1, would show up as
  // enabled.
  for (const CASE &C : {CASE{1, 1}, CASE{2, 0}, CASE{1, 1}, CASE{0, 0}, CASE{1, 1},
                        CASE{0xFFFFFFFF, 0}, CASE{0x101, 0}}) {
    SCOPED_TRACE("SetEnable(" + sim::Hex(C.Value) + ")");
    EXPECT_STATUS(TraceControl->SetEnable(C.Value), EFI_SUCCESS);
    EXPECT_EQ(TraceBuffer->Enabled, C.Enabled);
    EXPECT_EQ(TraceBuffer->Spare1, 0U);
    EXPECT_EQ(TraceBuffer->Spare2[0], 0U);
  }
}

// The offset is added to the build's base without the register window: with base 0 it is the
// absolute address.
TEST_F(TraceBufferTest, WriteWordStoresAtTheBasePlusOffset) {
  const uint32_t Target = TraceWordBase + 0x1000;
  sim::RamModel Page(0x1000);
  M.Memory.Map(Target & ~0xFFFU, 0x1000, Page, "RAM");
  ASSERT_STATUS(Init(), EFI_SUCCESS);
  // Drops anything logged up to here, so that the list below must hold exactly one write and no
  // read back.
  M.Memory.ClearAccesses();

  EXPECT_STATUS(TraceControl->WriteWord(0x1000, 0xCAFEF00D), EFI_SUCCESS);
  EXPECT_THAT(M.Memory.Accesses(), ElementsAre(sim::BusAccess{true, Target, 0xCAFEF00D}));
  EXPECT_EQ(Page.Read(Target & 0xFFFU), 0xCAFEF00DU);
}

TEST_F(TraceBufferTest, WithoutTheBufferNothingIsPublishedAndSetEnableIsNotReady) {
  // The first AllocatePool call of Init is the one for the buffer. Its failure is not passed on:
  // Init still succeeds and goes on to the control interface.
  M.Uefi.FailCall(sim::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_STATUS(Init(), EFI_SUCCESS);
  EXPECT_EQ(TraceBuffer, nullptr);
  EXPECT_EQ(M.Uefi.Interface(Image(), TRACE_BUFFER_GUID), nullptr);
  EXPECT_EQ(M.Uefi.ConfigurationTable(TRACE_BUFFER_GUID), nullptr);

  ASSERT_NE(TraceControl, nullptr) << "the control interface does not depend on the buffer";
  EXPECT_TRUE(OnImageHandle(TRACE_CONTROL_GUID, TraceControl));
  EXPECT_STATUS(TraceControl->SetEnable(1), EFI_NOT_READY);
}

TEST_F(TraceBufferTest, WithoutTheControlRecordNoControlInterfaceIsPublished) {
  // With the buffer allocated first, the second call is the control record's; a further pool
  // allocation in Init ahead of it would shift this number.
  M.Uefi.FailCall(sim::Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
  EXPECT_STATUS(Init(), EFI_SUCCESS);
  EXPECT_EQ(TraceControl, nullptr);
  EXPECT_TRUE(M.Uefi.HandlesWith(TRACE_CONTROL_GUID).empty());
  EXPECT_EQ(M.Uefi.ConfigurationTable(TRACE_CONTROL_GUID), nullptr);
  ASSERT_NE(TraceBuffer, nullptr);
  EXPECT_TRUE(OnImageHandle(TRACE_BUFFER_GUID, TraceBuffer));
}

TEST(TraceControlTest, SetEnableBeforeAnyBufferStoresNothing) {
  // The reset keeps a buffer from an earlier test from carrying over. SetEnable is then called
  // directly, because without Init there is no control record to go through.
  ResetDriverGlobals();
  EXPECT_STATUS(SetEnable(1), EFI_NOT_READY);
}

TEST_F(TraceBufferTest, WithdrawRemovesOnlyAControlInterfaceCreatedHere) {
  ASSERT_STATUS(Init(), EFI_SUCCESS);
  // Kept for comparison, since the withdrawal must leave both the global and the published buffer
  // as they were.
  TRACE_BUFFER_HEADER *Buffer = TraceBuffer;
  EXPECT_STATUS(TraceControlWithdraw(Image(), System()), EFI_SUCCESS);
  EXPECT_EQ(TraceControl, nullptr);
  EXPECT_TRUE(M.Uefi.HandlesWith(TRACE_CONTROL_GUID).empty());
  EXPECT_EQ(M.Uefi.ConfigurationTable(TRACE_CONTROL_GUID), nullptr);
  EXPECT_EQ(TraceBuffer, Buffer);
  EXPECT_TRUE(OnImageHandle(TRACE_BUFFER_GUID, Buffer));
  EXPECT_EQ(M.Uefi.ConfigurationTable(TRACE_BUFFER_GUID), Buffer);
}

TEST_F(TraceBufferTest, WithdrawLeavesAControlInterfaceFoundElsewhere) {
  TRACE_CONTROL_PROTOCOL Theirs{};
  EFI_HANDLE Owner = M.Uefi.Publish(TRACE_CONTROL_GUID, &Theirs);
  ASSERT_STATUS(Init(), EFI_SUCCESS);
  // Taken after Init so that its calls do not count; an equal total afterwards shows that the
  // withdrawal made no recorded firmware call for an interface it did not create.
  size_t Calls = M.Uefi.Calls().size();

  EXPECT_STATUS(TraceControlWithdraw(Image(), System()), EFI_SUCCESS);
  EXPECT_EQ(M.Uefi.Calls().size(), Calls);
  EXPECT_EQ(TraceControl, &Theirs);
  EXPECT_EQ(M.Uefi.Interface(Owner, TRACE_CONTROL_GUID), &Theirs);
}

} // namespace
