// SPDX-License-Identifier: BSD-2-Clause-Patent
// Pool helpers, MemCopy / MemZero and the IRQ mask helpers.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MachineFixture.h"
#include "firmware/Interrupts.h"
#include "firmware/Memory.h"
#include "firmware/Pool.h"
#include "firmware/ServiceTables.h"

namespace {

// ---- pool ----

using PoolTest = MachineTest;

TEST_F(PoolTest, AllocateReturnsLivePoolOfTheRequestedTypeAndSize) {
  struct CASE {
    EFI_MEMORY_TYPE Type;
    UINTN Size;
  };
  const CASE Cases[] = {
      {EfiBootServicesData, 1}, {EfiBootServicesData, 40}, {EfiRuntimeServicesData, 4096}};
  for (const CASE &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Type) + ", " + std::to_string(C.Size));
    VOID *Buffer = PoolAllocate(C.Type, C.Size);
    ASSERT_NE(Buffer, nullptr);
    auto It = M.Uefi.LivePool().find(Buffer);
    ASSERT_NE(It, M.Uefi.LivePool().end());
    EXPECT_EQ(It->second.Type, C.Type);
    EXPECT_EQ(It->second.Size, C.Size);
  }
  const std::vector<sim::BootCall> Calls = M.Uefi.CallsTo(sim::Service::AllocatePool);
  ASSERT_EQ(Calls.size(), std::size(Cases));
  for (size_t I = 0; I < Calls.size(); ++I) {
    EXPECT_EQ(Calls[I].Type, Cases[I].Type);
    EXPECT_EQ(Calls[I].Size, Cases[I].Size);
  }
}

TEST_F(PoolTest, EveryAllocatorReturnsNullWhenTheFirmwareRefuses) {
  M.Uefi.FailCall(sim::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  M.Uefi.FailCall(sim::Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
  M.Uefi.FailCall(sim::Service::AllocatePool, 3, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(PoolAllocate(EfiBootServicesData, 16), nullptr);
  EXPECT_EQ(PoolAllocateZeroed(16), nullptr);
  EXPECT_EQ(PoolAllocateRuntime(16), nullptr);
  // A type the firmware does not hand out fails without an injected status.
  EXPECT_EQ(PoolAllocate(EfiLoaderCode, 16), nullptr);
  EXPECT_EQ(M.Uefi.CallsTo(sim::Service::AllocatePool).size(), 4u);
  EXPECT_TRUE(M.Uefi.LivePool().empty());
}

// Firmware may leave anything in the output on failure; only the status counts.
UINT8 Decoy[64];
EFI_STATUS EFIAPI FailAfterWritingDecoy(EFI_MEMORY_TYPE, UINTN, VOID **Buffer) {
  *Buffer = Decoy;
  return EFI_OUT_OF_RESOURCES;
}

TEST_F(PoolTest, FailureStatusWinsOverAWrittenAddressAndNothingIsCleared) {
  std::memset(Decoy, 0x5A, sizeof Decoy);
  auto *Saved = BootServicesTable->AllocatePool;
  BootServicesTable->AllocatePool = FailAfterWritingDecoy;
  VOID *Plain = PoolAllocate(EfiBootServicesData, sizeof Decoy);
  VOID *Zeroed = PoolAllocateZeroed(sizeof Decoy);
  VOID *Runtime = PoolAllocateRuntime(sizeof Decoy);
  BootServicesTable->AllocatePool = Saved;

  EXPECT_EQ(Plain, nullptr);
  EXPECT_EQ(Zeroed, nullptr);
  EXPECT_EQ(Runtime, nullptr);
  for (UINT8 Byte : Decoy) {
    ASSERT_EQ(Byte, 0x5A);
  }
}

TEST_F(PoolTest, ZeroedIsBootServicesPoolWithEveryByteCleared) {
  for (UINTN Size : {1u, 3u, 31u, 32u, 33u, 100u, 4096u}) {
    SCOPED_TRACE("size " + std::to_string(Size));
    auto *Buffer = static_cast<UINT8 *>(PoolAllocateZeroed(Size));
    ASSERT_NE(Buffer, nullptr);
    const auto &Block = M.Uefi.LivePool().at(Buffer);
    EXPECT_EQ(Block.Type, EfiBootServicesData);
    EXPECT_EQ(Block.Size, Size);
    for (UINTN I = 0; I < Size; ++I) {
      ASSERT_EQ(Buffer[I], 0) << "byte " << I;
    }
  }
}

TEST_F(PoolTest, RuntimeIsRuntimePoolLeftAsTheFirmwareFilledIt) {
  const UINTN Size = 100;
  auto *Buffer = static_cast<UINT8 *>(PoolAllocateRuntime(Size));
  ASSERT_NE(Buffer, nullptr);
  const auto &Block = M.Uefi.LivePool().at(Buffer);
  EXPECT_EQ(Block.Type, EfiRuntimeServicesData);
  EXPECT_EQ(Block.Size, Size);
  for (UINTN I = 0; I < Size; ++I) {
    ASSERT_EQ(Buffer[I], sim::Firmware::PoolFill) << "byte " << I;
  }
}

TEST_F(PoolTest, FreeReturnsTheBlockToTheFirmware) {
  VOID *Boot = PoolAllocateZeroed(24);
  VOID *Runtime = PoolAllocateRuntime(8);
  ASSERT_NE(Boot, nullptr);
  ASSERT_NE(Runtime, nullptr);
  PoolFree(Boot);
  EXPECT_EQ(M.Uefi.LivePool().count(Boot), 0u);
  EXPECT_EQ(M.Uefi.LivePool().count(Runtime), 1u);
  PoolFree(Runtime);
  EXPECT_TRUE(M.Uefi.LivePool().empty());
  const std::vector<sim::BootCall> Frees = M.Uefi.CallsTo(sim::Service::FreePool);
  ASSERT_EQ(Frees.size(), 2u);
  EXPECT_EQ(Frees[0].Type, EfiBootServicesData);
  EXPECT_EQ(Frees[0].Size, 24u);
  EXPECT_EQ(Frees[1].Type, EfiRuntimeServicesData);
  EXPECT_EQ(Frees[1].Size, 8u);
}

// ---- MemCopy / MemZero ----

// Heap block of exactly Size bytes, 64-byte aligned, so that the sanitizer sees any overrun.
struct ALIGNED_BLOCK {
  explicit ALIGNED_BLOCK(size_t Size)
      : Bytes(static_cast<UINT8 *>(std::aligned_alloc(64, Size))), Size(Size) {}
  ~ALIGNED_BLOCK() { std::free(Bytes); }
  UINT8 *Bytes;
  size_t Size;
};

// Bytes without a short period, so that a block landing at the wrong offset shows.
void FillPattern(UINT8 *Bytes, size_t Size, UINT32 Seed) {
  for (size_t I = 0; I < Size; ++I) {
    Seed = Seed * 1103515245u + 12345u;
    Bytes[I] = static_cast<UINT8>(Seed >> 16);
  }
}

::testing::AssertionResult SameBytes(const UINT8 *Got, const UINT8 *Want, size_t Size) {
  size_t Wrong = 0, First = 0;
  for (size_t I = 0; I < Size; ++I) {
    if (Got[I] != Want[I] && Wrong++ == 0) {
      First = I;
    }
  }
  if (Wrong == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << Wrong << " bytes differ, first at arena offset " << First << ": got " << int(Got[First])
         << ", want " << int(Want[First]);
}

const UINTN CopyLengths[] = {0, 1, 31, 32, 33, 64, 100, 4096};

// Src = arena + Origin + SrcShift; Dest = Src + Delta. Origin and the arena are 64-byte aligned.
struct PLACEMENT {
  const char *Name;
  UINTN SrcShift;
  long Delta;
};
// The case by name in test listings, which otherwise show its bytes, pointer included.
void PrintTo(const PLACEMENT &C, std::ostream *Os) {
  *Os << C.Name;
}

const PLACEMENT Placements[] = {
    // Apart: both 16-aligned (blocks), one or both off 16 (bytes), destination above or below.
    {"ApartBothAligned", 0, 4160},
    {"ApartDestOdd", 0, 4161},
    {"ApartSrcWordAligned", 4, 4156},
    {"ApartBoth8Aligned", 8, 4160},
    {"ApartBelowBothAligned", 0, -4160},
    {"ApartBelowSrcOdd", 3, -4163},
    {"Same", 0, 0},
    // Destination above the source and overlapping: copied from the top down. A distance of 16
    // overlaps inside one 32-byte block.
    {"Above1", 0, 1},
    {"Above4", 0, 4},
    {"Above15", 0, 15},
    {"Above16", 0, 16},
    {"Above17", 0, 17},
    {"Above31", 0, 31},
    {"Above32", 0, 32},
    {"Above33", 0, 33},
    {"Above48", 0, 48},
    // Ends 16-aligned for length 100 though the starts are not: the top-down pass uses blocks.
    {"Above16EndsAligned", 12, 16},
    // Destination below the source and overlapping: copied from the bottom up.
    {"Below1", 0, -1},
    {"Below4", 0, -4},
    {"Below16", 0, -16},
    {"Below17", 0, -17},
    {"Below32", 0, -32},
    {"Below33", 0, -33},
};

class MemCopyTest : public ::testing::TestWithParam<PLACEMENT> {};

TEST_P(MemCopyTest, MatchesMemmoveAndChangesNothingElse) {
  constexpr size_t ArenaSize = 12800, Origin = 4224;
  const PLACEMENT &P = GetParam();
  ALIGNED_BLOCK Arena(ArenaSize);
  std::vector<UINT8> Want(ArenaSize);
  const size_t SrcOffset = Origin + P.SrcShift;
  const size_t DestOffset = SrcOffset + P.Delta;
  for (UINTN Length : CopyLengths) {
    SCOPED_TRACE("length " + std::to_string(Length));
    ASSERT_LE(DestOffset + Length, ArenaSize);
    FillPattern(Arena.Bytes, ArenaSize, static_cast<UINT32>(Length));
    std::memcpy(Want.data(), Arena.Bytes, ArenaSize);
    std::memmove(Want.data() + DestOffset, Want.data() + SrcOffset, Length);

    VOID *Result = MemCopy(Arena.Bytes + DestOffset, Arena.Bytes + SrcOffset, Length);
    EXPECT_EQ(Result, Arena.Bytes + DestOffset);
    EXPECT_TRUE(SameBytes(Arena.Bytes, Want.data(), ArenaSize));
  }
}

INSTANTIATE_TEST_SUITE_P(MemCopy, MemCopyTest, ::testing::ValuesIn(Placements),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A page that faults on any access: a call that touches it crashes the test.
class NoAccessPage {
public:
  NoAccessPage()
      : Size(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
        Base(mmap(nullptr, Size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  ~NoAccessPage() {
    if (Base != MAP_FAILED) {
      munmap(Base, Size);
    }
  }
  UINT8 *At(size_t Offset) const { return static_cast<UINT8 *>(Base) + Offset; }
  size_t Size;
  VOID *Base;
};

TEST(MemCopyNoWorkTest, ZeroLengthOrSameAddressTouchesNoMemory) {
  NoAccessPage Page;
  ASSERT_NE(Page.Base, MAP_FAILED);
  EXPECT_EQ(MemCopy(Page.At(64), Page.At(128), 0), Page.At(64));
  EXPECT_EQ(MemCopy(Page.At(128), Page.At(64), 0), Page.At(128));
  EXPECT_EQ(MemCopy(Page.At(0), Page.At(0), Page.Size), Page.At(0));
  EXPECT_EQ(MemCopy(Page.At(3), Page.At(3), 100), Page.At(3));
  EXPECT_EQ(MemZero(Page.At(16), 0), Page.At(16));
}

class MemZeroTest : public ::testing::TestWithParam<UINTN> {};

TEST_P(MemZeroTest, ClearsExactlyTheRange) {
  constexpr size_t ArenaSize = 4096 + 128, Start = 64;
  const UINTN Offset = Start + GetParam();
  ALIGNED_BLOCK Arena(ArenaSize);
  std::vector<UINT8> Want(ArenaSize);
  for (UINTN Length : {0u, 1u, 3u, 4u, 31u, 32u, 33u, 63u, 64u, 100u, 4096u}) {
    SCOPED_TRACE("length " + std::to_string(Length));
    ASSERT_LE(Offset + Length, ArenaSize);
    FillPattern(Arena.Bytes, ArenaSize, static_cast<UINT32>(Length) | 1);
    for (size_t I = 0; I < ArenaSize; ++I) {
      Arena.Bytes[I] |= 1; // no byte starts out zero
    }
    std::memcpy(Want.data(), Arena.Bytes, ArenaSize);
    std::memset(Want.data() + Offset, 0, Length);

    EXPECT_EQ(MemZero(Arena.Bytes + Offset, Length), Arena.Bytes + Offset);
    EXPECT_TRUE(SameBytes(Arena.Bytes, Want.data(), ArenaSize));
  }
}

INSTANTIATE_TEST_SUITE_P(MemZero, MemZeroTest, ::testing::Values(0, 1, 2, 3, 4, 8, 16),
                         [](const auto &Info) { return "Offset" + std::to_string(Info.param); });

// ---- IRQ mask ----

class InterruptMaskTest : public MachineTest {
protected:
  // The simulated CPU has no setter for the FIQ bit; a direct write sets it, and the fault that
  // write reports is the expected one.
  void MaskFiq() {
    FaultCatcher Catcher;
    M.Processor.WriteControl(M.Processor.ReadControl() | sim::Cpu::FiqBit);
    ASSERT_EQ(Catcher.Faults.size(), 1u);
    ASSERT_NE(M.Processor.ReadControl() & sim::Cpu::FiqBit, 0u);
  }
  // Bits other than the IRQ mask, which none of the helpers may change.
  UINT32 OtherBits() const { return M.Processor.ReadControl() & ~CPSR_IRQ_MASK; }
};

// The guard masks for its scope and then writes back the state it found, whatever the other
// control bits hold; from a masked CPU it changes nothing at all.
TEST_F(InterruptMaskTest, GuardMasksForItsScopeAndRestoresTheStateFound) {
  for (bool Fiq : {false, true}) {
    if (Fiq) {
      MaskFiq();
    }
    const UINT32 Others = OtherBits();
    for (bool StartMasked : {false, true}) {
      SCOPED_TRACE(std::string(Fiq ? "FIQ masked, " : "FIQ enabled, ") +
                   (StartMasked ? "IRQs masked" : "IRQs enabled"));
      M.Processor.SetIrqMasked(StartMasked);
      M.Log.Clear();
      const unsigned ChangesBefore = M.Processor.MaskChanges();
      {
        IRQS_MASKED Masked;
        EXPECT_TRUE(M.Processor.IrqMasked());
        EXPECT_EQ(OtherBits(), Others);
      }
      EXPECT_EQ(M.Processor.IrqMasked(), StartMasked);
      EXPECT_EQ(OtherBits(), Others);
      EXPECT_EQ(M.Processor.MaskChanges() - ChangesBefore, StartMasked ? 0u : 2u);
      std::vector<sim::Entry::Kind> Changes;
      for (const sim::Entry &E : M.Log.Matching(sim::MaskChanges())) {
        Changes.push_back(E.What);
      }
      const std::vector<sim::Entry::Kind> Expected =
          StartMasked
              ? std::vector<sim::Entry::Kind>{}
              : std::vector<sim::Entry::Kind>{sim::Entry::IrqMasked, sim::Entry::IrqUnmasked};
      EXPECT_EQ(Changes, Expected);
    }
  }
}

TEST_F(InterruptMaskTest, NestedGuardsUnmaskOnlyWhenTheOuterEnds) {
  for (bool StartMasked : {false, true}) {
    SCOPED_TRACE(StartMasked ? "start masked" : "start enabled");
    M.Processor.SetIrqMasked(StartMasked);
    {
      IRQS_MASKED Outer;
      {
        IRQS_MASKED Inner;
        EXPECT_TRUE(M.Processor.IrqMasked());
      }
      EXPECT_TRUE(M.Processor.IrqMasked()) << "the inner guard must leave IRQs masked";
    }
    EXPECT_EQ(M.Processor.IrqMasked(), StartMasked);
  }
}

} // namespace
