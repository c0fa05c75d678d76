// SPDX-License-Identifier: BSD-2-Clause-Patent
// The receive ring: creation and its failures, capacity, order across the wrap point, and the
// IRQ mask around every change.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "LegacySerialDxe/SerialFifo.h"
#include "MachineFixture.h"
#include "StatusAssertions.h"

namespace {

// Exercises FifoCreate, FifoPut, FifoGet and FifoIsEmpty, then looks inside the SERIAL_FIFO record
// to see what they did. A ring made with Count slots never uses the one at LastSlot and keeps one
// more free, so it holds Count - 2 elements, and equal pointers mean empty. Create supplies the
// ring and Sound checks its pointers after changes. Creation tests fail chosen allocations in the
// simulated boot services and inspect the pool, while the mask tests take snapshots of the ring
// whenever the processor's IRQ mask changes.
class SerialFifoTest : public MachineTest {
protected:
  // Null (with a failure recorded) when creation fails.
  SERIAL_FIFO *Create(UINT32 Size, UINT32 Count) {
    // Starts null because a failed FifoCreate leaves the result unwritten; callers test for null
    // before going on.
    SERIAL_FIFO *Fifo = nullptr;
    EXPECT_STATUS(FifoCreate(Size, Count, &Fifo), EFI_SUCCESS) << Size << " x " << Count;
    return Fifo;
  }

  // Only for rings of one-byte elements: FifoPut reads a whole element from the address it is
  // given.
  static EFI_STATUS Put(SERIAL_FIFO *Fifo, UINT8 Byte) { return FifoPut(Fifo, &Byte); }

  // The pointers stay inside the slots in use, and the slot at LastSlot stays as created.
  static ::testing::AssertionResult Sound(const SERIAL_FIFO *Fifo) {
    for (UINT8 *P : {Fifo->WritePtr, Fifo->ReadPtr}) {
      // LastSlot itself is out of bounds for both pointers. For 1 x 5 the valid offsets are 0 to
      // 3. The remainder check catches a pointer that stopped in the middle of an element.
      if (P < Fifo->Buffer || P >= Fifo->LastSlot ||
          (P - Fifo->Buffer) % static_cast<long>(Fifo->ElementSize) != 0) {
        return ::testing::AssertionFailure() << "pointer at slot offset " << (P - Fifo->Buffer);
      }
    }
    // Storage is created zeroed, so any nonzero byte here is a stray write. Tests store nonzero
    // bytes for this check to mean something.
    for (UINT32 I = 0; I < Fifo->ElementSize; ++I) {
      if (Fifo->LastSlot[I] != 0) {
        return ::testing::AssertionFailure() << "LastSlot byte " << I << " was written";
      }
    }
    return ::testing::AssertionSuccess();
  }
};

// ---- creation ----

TEST_F(SerialFifoTest, CreateBuildsTheRecordOverZeroedStorage) {
  struct CASE {
    UINT32 Size, Count;
  };
  // Starts with the smallest accepted count, 2, and includes an element size that is not a power
  // of two.
  for (const CASE &C : {CASE{1, 2}, CASE{1, 2048}, CASE{3, 5}, CASE{4, 16}}) {
    SCOPED_TRACE(std::to_string(C.Size) + " x " + std::to_string(C.Count));
    SERIAL_FIFO *Fifo = Create(C.Size, C.Count);
    ASSERT_NE(Fifo, nullptr);
    EXPECT_EQ(Fifo->Signature, 0x6F666966u);
    EXPECT_EQ(Fifo->ElementSize, C.Size);
    EXPECT_EQ(Fifo->ElementCount, C.Count);
    // LastSlot is the address of the final slot, not the end of the storage: for 3 x 5 it is
    // Buffer + 12 of 15 bytes.
    EXPECT_EQ(Fifo->LastSlot, Fifo->Buffer + (C.Count - 1) * C.Size);
    EXPECT_EQ(Fifo->WritePtr, Fifo->Buffer);
    EXPECT_EQ(Fifo->ReadPtr, Fifo->Buffer);
    EXPECT_EQ(FifoIsEmpty(Fifo), TRUE);

    // The record and its storage are two separate pool allocations, and both must be live.
    const auto &Pool = M.Uefi.LivePool();
    ASSERT_EQ(Pool.count(Fifo), 1u);
    EXPECT_EQ(Pool.at(Fifo).Type, EfiBootServicesData);
    EXPECT_EQ(Pool.at(Fifo).Size, sizeof(SERIAL_FIFO));
    ASSERT_EQ(Pool.count(Fifo->Buffer), 1u);
    EXPECT_EQ(Pool.at(Fifo->Buffer).Type, EfiBootServicesData);
    // The size is widened before multiplying. This is an ASSERT because the loop below reads that
    // many bytes.
    ASSERT_EQ(Pool.at(Fifo->Buffer).Size, size_t{C.Size} * C.Count);
    for (UINT32 I = 0; I < C.Size * C.Count; ++I) {
      ASSERT_EQ(Fifo->Buffer[I], 0) << "storage byte " << I;
    }
  }
}

TEST_F(SerialFifoTest, InvalidShapesAreRefusedBeforeAnyAllocation) {
  struct CASE {
    UINT32 Size, Count;
  };
  // The first four have an empty element or fewer than two slots. The others need more than 32
  // bits for the byte count; the last would truncate to 1.
  const CASE Cases[] = {
      {0, 16},
      {0, 0},
      {1, 0},
      {1, 1},
      {0x10000, 0x10000}, // exactly 2^32 bytes
      {0x80000000, 2},    // exactly 2^32 bytes
      {0x55555556, 3},    // 2^32 + 2: truncated it would be 2 bytes
      {0xFFFFFFFF, 0xFFFFFFFF},
  };
  // Should a shape slip through, its allocations fail rather than ask the host for gigabytes.
  for (unsigned Occurrence = 1; Occurrence <= 2 * std::size(Cases); ++Occurrence) {
    // Two per case, for the record and the storage: 16 occurrences for the 8 shapes.
    M.Uefi.FailCall(sim::Service::AllocatePool, Occurrence, EFI_OUT_OF_RESOURCES);
  }
  for (const CASE &C : Cases) {
    SCOPED_TRACE(sim::Hex(C.Size) + " x " + sim::Hex(C.Count));
    // Points the result at a real object first, so that even a null written on failure would be
    // noticed.
    SERIAL_FIFO Untouched{};
    SERIAL_FIFO *Fifo = &Untouched;
    EXPECT_STATUS(FifoCreate(C.Size, C.Count, &Fifo), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Fifo, &Untouched);
  }
  // No service call of any kind was made, so the shape is checked before the record is allocated.
  EXPECT_TRUE(M.Uefi.Calls().empty());
}

TEST_F(SerialFifoTest, StorageOfUpTo32BitsIsRequested) {
  // The storage request is failed so that nothing of this size is really allocated.
  struct CASE {
    UINT32 Size, Count;
    uint64_t Request;
  };
  // Products that still fit in 32 bits: 2^32 - 1, the largest possible, and 0x10000 x 0xFFFF,
  // which is 0xFFFF0000.
  const CASE Cases[] = {{1, 0xFFFFFFFF, 4294967295u}, {0x10000, 0xFFFF, 4294901760u}};
  unsigned Occurrence = 0;
  for (const CASE &C : Cases) {
    SCOPED_TRACE(C.Request);
    // Each creation asks for the record and then the storage, so the storage requests are the
    // second and fourth calls overall.
    Occurrence += 2;
    M.Uefi.FailCall(sim::Service::AllocatePool, Occurrence, EFI_OUT_OF_RESOURCES);
    SERIAL_FIFO *Fifo = nullptr;
    EXPECT_STATUS(FifoCreate(C.Size, C.Count, &Fifo), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Fifo, nullptr);
    const sim::BootCall Storage = M.Uefi.CallsTo(sim::Service::AllocatePool).back();
    EXPECT_EQ(Storage.Type, EfiBootServicesData);
    EXPECT_EQ(Storage.Size, C.Request);
  }
  // The record had already been allocated each time, so an empty pool shows that it was given
  // back.
  EXPECT_TRUE(M.Uefi.LivePool().empty());
}

struct ALLOCATION_FAILURE {
  // Becomes part of the test's name, so it must be letters and digits only.
  const char *Name;
  unsigned Occurrence; // 1: the record, 2: the storage
  // What AllocatePool returns; FifoCreate reports EFI_OUT_OF_RESOURCES whichever it is.
  EFI_STATUS Status;
};
// The case by name in test listings, which otherwise show its bytes, pointer included.
void PrintTo(const ALLOCATION_FAILURE &C, std::ostream *Os) {
  *Os << C.Name;
}

class SerialFifoAllocationTest : public SerialFifoTest,
                                 public ::testing::WithParamInterface<ALLOCATION_FAILURE> {};

TEST_P(SerialFifoAllocationTest, FailureLeavesNoPoolAndTheResultUnwritten) {
  const ALLOCATION_FAILURE &F = GetParam();
  M.Uefi.FailCall(sim::Service::AllocatePool, F.Occurrence, F.Status);
  SERIAL_FIFO Untouched{};
  SERIAL_FIFO *Fifo = &Untouched;
  EXPECT_STATUS(FifoCreate(1, 64, &Fifo), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Fifo, &Untouched);
  EXPECT_TRUE(M.Uefi.LivePool().empty());
  // Creation stops at the first failure: when the record fails, the storage is never asked for.
  EXPECT_EQ(M.Uefi.CallsTo(sim::Service::AllocatePool).size(), F.Occurrence);
  const std::vector<sim::BootCall> Freed = M.Uefi.CallsTo(sim::Service::FreePool);
  ASSERT_EQ(Freed.size(), F.Occurrence == 2 ? 1u : 0u)
      << "the record is freed when the storage fails";
  if (!Freed.empty()) {
    EXPECT_EQ(Freed[0].Type, EfiBootServicesData);
    // The size identifies the freed block as the record.
    EXPECT_EQ(Freed[0].Size, sizeof(SERIAL_FIFO));
  }
}

INSTANTIATE_TEST_SUITE_P(
    SerialFifo, SerialFifoAllocationTest,
    ::testing::Values(ALLOCATION_FAILURE{"RecordOutOfResources", 1, EFI_OUT_OF_RESOURCES},
                      ALLOCATION_FAILURE{"RecordDeviceError", 1, EFI_DEVICE_ERROR},
                      ALLOCATION_FAILURE{"StorageOutOfResources", 2, EFI_OUT_OF_RESOURCES},
                      ALLOCATION_FAILURE{"StorageDeviceError", 2, EFI_DEVICE_ERROR}),
    [](const auto &Info) { return std::string(Info.param.Name); });

// ---- capacity and order ----

TEST_F(SerialFifoTest, TwoEntryRingAcceptsNothing) {
  // Count - 2 is 0 here, so the ring is full and empty at the same time.
  SERIAL_FIFO *Fifo = Create(1, 2);
  ASSERT_NE(Fifo, nullptr);
  for (UINT8 Byte : {0x41, 0x42, 0x43}) {
    EXPECT_STATUS(Put(Fifo, Byte), EFI_OUT_OF_RESOURCES);
  }
  EXPECT_EQ(FifoIsEmpty(Fifo), TRUE);
  UINT8 Out = 0x5A;
  EXPECT_STATUS(FifoGet(Fifo, &Out), EFI_NOT_READY);
  EXPECT_EQ(Out, 0x5A);
  // Refused bytes must not reach the storage even though the pointers stay put.
  EXPECT_EQ(Fifo->Buffer[0], 0);
  EXPECT_TRUE(Sound(Fifo));
}

TEST_F(SerialFifoTest, RingOf2048HoldsExactly2046InOrder) {
  SERIAL_FIFO *Fifo = Create(1, 2048);
  ASSERT_NE(Fifo, nullptr);
  // Values 1..251, never 0 (so LastSlot shows a write) and never 0xFF (the refused byte).
  auto Value = [](unsigned I) { return static_cast<UINT8>(I % 251 + 1); };
  for (unsigned I = 0; I < 2046; ++I) {
    ASSERT_STATUS(Put(Fifo, Value(I)), EFI_SUCCESS) << "put " << I;
  }
  // 0xFF is not among the stored values, so if it had replaced one, the reads below would find it.
  EXPECT_STATUS(Put(Fifo, 0xFF), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(FifoIsEmpty(Fifo), FALSE);
  EXPECT_TRUE(Sound(Fifo));
  for (unsigned I = 0; I < 2046; ++I) {
    UINT8 Out = 0;
    ASSERT_STATUS(FifoGet(Fifo, &Out), EFI_SUCCESS) << "get " << I;
    ASSERT_EQ(Out, Value(I)) << "get " << I;
  }
  // FifoGet on an empty ring must leave the destination as it was.
  UINT8 Out = 0x5A;
  EXPECT_STATUS(FifoGet(Fifo, &Out), EFI_NOT_READY);
  EXPECT_EQ(Out, 0x5A);
  EXPECT_EQ(FifoIsEmpty(Fifo), TRUE);
  EXPECT_TRUE(Sound(Fifo));
}

TEST_F(SerialFifoTest, AlternatingPutAndGetCrossesTheWrapInOrder) {
  SERIAL_FIFO *Fifo = Create(1, 5);
  ASSERT_NE(Fifo, nullptr);
  // The pointers move over four slots, so 20 steps take them round five times, each lap going from
  // offset 3 back to 0.
  for (unsigned I = 0; I < 20; ++I) {
    SCOPED_TRACE("step " + std::to_string(I));
    const UINT8 Byte = static_cast<UINT8>(0x10 + I);
    ASSERT_STATUS(Put(Fifo, Byte), EFI_SUCCESS);
    EXPECT_EQ(FifoIsEmpty(Fifo), FALSE);
    UINT8 Out = 0;
    ASSERT_STATUS(FifoGet(Fifo, &Out), EFI_SUCCESS);
    EXPECT_EQ(Out, Byte);
    EXPECT_EQ(FifoIsEmpty(Fifo), TRUE);
    ASSERT_TRUE(Sound(Fifo));
  }
}

TEST_F(SerialFifoTest, EveryRotationHoldsCountMinusTwo) {
  // Five slots hold three elements.
  constexpr UINT32 Count = 5, Capacity = Count - 2;
  SERIAL_FIFO *Fifo = Create(1, Count);
  ASSERT_NE(Fifo, nullptr);
  UINT8 Next = 1;
  for (UINT32 Rotation = 0; Rotation < 2 * Count; ++Rotation) {
    SCOPED_TRACE("rotation " + std::to_string(Rotation));
    // The gets below are checked against this: the first round stores 1, 2, 3 and the second 4, 5,
    // 6.
    const UINT8 First = Next;
    for (UINT32 I = 0; I < Capacity; ++I) {
      ASSERT_STATUS(Put(Fifo, Next++), EFI_SUCCESS) << "put " << I;
    }
    // The refused byte must neither be stored nor move the write pointer, which the following gets
    // would reveal.
    EXPECT_STATUS(Put(Fifo, 0xFF), EFI_OUT_OF_RESOURCES);
    ASSERT_TRUE(Sound(Fifo));
    for (UINT32 I = 0; I < Capacity; ++I) {
      UINT8 Out = 0;
      ASSERT_STATUS(FifoGet(Fifo, &Out), EFI_SUCCESS) << "get " << I;
      EXPECT_EQ(Out, static_cast<UINT8>(First + I));
    }
    UINT8 Out = 0x5A;
    EXPECT_STATUS(FifoGet(Fifo, &Out), EFI_NOT_READY);
    EXPECT_EQ(Out, 0x5A);
    // One more pair moves the start of the next round on by a slot.
    ASSERT_STATUS(Put(Fifo, 0x77), EFI_SUCCESS);
    ASSERT_STATUS(FifoGet(Fifo, &Out), EFI_SUCCESS);
    EXPECT_EQ(Out, 0x77);
    ASSERT_TRUE(Sound(Fifo));
  }
}

TEST_F(SerialFifoTest, MultiByteElementsRoundTripAndGetWritesOneElement) {
  for (UINT32 Size : {2u, 3u, 4u, 7u}) {
    SCOPED_TRACE("element size " + std::to_string(Size));
    // Four slots hold two elements whatever the element size.
    SERIAL_FIFO *Fifo = Create(Size, 4);
    ASSERT_NE(Fifo, nullptr);
    UINT8 Seed = 1;
    // Two elements a round over three usable slots start successive rounds at slots 0, 2 and 1, so
    // six rounds begin twice at each.
    for (unsigned Round = 0; Round < 6; ++Round) {
      SCOPED_TRACE("round " + std::to_string(Round));
      // Exact-size elements: reading past one is a sanitizer error.
      std::vector<std::vector<UINT8>> In(2, std::vector<UINT8>(Size));
      for (auto &Element : In) {
        for (UINT8 &Byte : Element) {
          // The top bit keeps every byte nonzero, as the LastSlot check needs, and the seed stays
          // too low to produce the refused 0xFF.
          Byte = Seed++ | 0x80;
        }
        ASSERT_STATUS(FifoPut(Fifo, Element.data()), EFI_SUCCESS);
      }
      std::vector<UINT8> Refused(Size, 0xFF);
      EXPECT_STATUS(FifoPut(Fifo, Refused.data()), EFI_OUT_OF_RESOURCES);
      for (const auto &Element : In) {
        // One byte longer than the element, to catch a get that copies too much.
        std::vector<UINT8> Out(Size + 1, 0x5A);
        ASSERT_STATUS(FifoGet(Fifo, Out.data()), EFI_SUCCESS);
        EXPECT_EQ(std::vector<UINT8>(Out.begin(), Out.begin() + Size), Element);
        EXPECT_EQ(Out[Size], 0x5A) << "written past the element";
      }
      std::vector<UINT8> Out(Size, 0x5A);
      EXPECT_STATUS(FifoGet(Fifo, Out.data()), EFI_NOT_READY);
      EXPECT_EQ(Out, std::vector<UINT8>(Size, 0x5A));
      ASSERT_TRUE(Sound(Fifo));
    }
  }
}

// ---- IRQ mask ----

enum class OP { PutStored, PutRefused, GetTaken, GetEmpty };

struct MASK_CASE {
  // The state the caller is in, which the call must return to.
  bool StartMasked;
  OP Op;
};

std::string CaseName(const MASK_CASE &C) {
  // Indexed by the value of OP, so the order must match the enum.
  const char *Ops[] = {"PutStored", "PutRefused", "GetTaken", "GetEmpty"};
  return std::string(C.StartMasked ? "Masked" : "Enabled") + Ops[static_cast<int>(C.Op)];
}
void PrintTo(const MASK_CASE &C, std::ostream *Os) {
  *Os << CaseName(C);
}

class SerialFifoMaskTest : public SerialFifoTest, public ::testing::WithParamInterface<MASK_CASE> {
protected:
  // What an interrupt handler could observe of the ring and of the consumer's destination.
  struct SNAPSHOT {
    UINT8 *WritePtr, *ReadPtr;
    // Copies ElementCount bytes, which is the whole storage only because this test uses one-byte
    // elements.
    std::vector<UINT8> Storage;
    UINT8 Out;
    bool operator==(const SNAPSHOT &) const = default;
  };
  // Reads the Fifo member, so the ring must have been created first.
  SNAPSHOT Take() const {
    return {Fifo->WritePtr, Fifo->ReadPtr,
            std::vector<UINT8>(Fifo->Buffer, Fifo->Buffer + Fifo->ElementCount), Out};
  }
  SERIAL_FIFO *Fifo = nullptr;
  // A member rather than a local so that Take can see when FifoGet writes it.
  UINT8 Out = 0x5A;
};

TEST_P(SerialFifoMaskTest, ChangeIsMadeMaskedAndTheMaskIsRestored) {
  const MASK_CASE &C = GetParam();
  Fifo = Create(1, 4);
  ASSERT_NE(Fifo, nullptr);
  // Four slots hold two elements: two preloaded bytes make the next put fail, one gives a get
  // something to take, and none leaves the ring empty.
  const unsigned Preload = C.Op == OP::PutRefused ? 2 : C.Op == OP::GetTaken ? 1 : 0;
  for (unsigned I = 0; I < Preload; ++I) {
    ASSERT_STATUS(Put(Fifo, static_cast<UINT8>(0x31 + I)), EFI_SUCCESS);
  }

  // Set after the preload, whose puts change the mask themselves. The log is then cleared, so only
  // the call under test is recorded.
  M.Processor.SetIrqMasked(C.StartMasked);
  M.Log.Clear();
  // The counter is not reset, so it is compared with its value here.
  const unsigned ChangesBefore = M.Processor.MaskChanges();
  const SNAPSHOT Before = Take();
  std::vector<SNAPSHOT> AtMaskChange;
  // Runs at every mask change. A snapshot at the masking shows whether work began too early, and
  // one at the unmasking shows whether any was left to do.
  M.Processor.AfterMaskChange = [&] { AtMaskChange.push_back(Take()); };

  EFI_STATUS Status = EFI_SUCCESS;
  switch (C.Op) {
  case OP::PutStored:
    Status = Put(Fifo, 0x41);
    EXPECT_STATUS(Status, EFI_SUCCESS);
    break;
  case OP::PutRefused:
    Status = Put(Fifo, 0x41);
    EXPECT_STATUS(Status, EFI_OUT_OF_RESOURCES);
    break;
  case OP::GetTaken:
    Status = FifoGet(Fifo, &Out);
    EXPECT_STATUS(Status, EFI_SUCCESS);
    // The oldest preloaded byte, 0x31.
    EXPECT_EQ(Out, 0x31);
    break;
  case OP::GetEmpty:
    Status = FifoGet(Fifo, &Out);
    EXPECT_STATUS(Status, EFI_NOT_READY);
    EXPECT_EQ(Out, 0x5A);
    break;
  }
  // The hook writes to a local vector, so it is removed before the test ends.
  M.Processor.AfterMaskChange = nullptr;
  const SNAPSHOT After = Take();

  EXPECT_EQ(M.Processor.IrqMasked(), C.StartMasked);
  if (C.StartMasked) {
    // A caller that already has IRQs masked sees no change at all; unmasking at the end would let
    // interrupts into its own critical section.
    EXPECT_EQ(M.Log.Count(sim::MaskChanges(true)), 0u);
    EXPECT_EQ(M.Processor.MaskChanges(), ChangesBefore);
  } else {
    EXPECT_EQ(M.Log.Matching(sim::MaskChanges(true)),
              (std::vector<sim::Entry>{{sim::Entry::IrqMasked}, {sim::Entry::IrqUnmasked}}));
    // Two changes, mask then unmask, are needed before the entries can be indexed.
    ASSERT_EQ(AtMaskChange.size(), 2u);
    EXPECT_TRUE(AtMaskChange[0] == Before) << "the ring changed before IRQs were masked";
    EXPECT_TRUE(AtMaskChange[1] == After) << "the ring changed after IRQs were unmasked";
  }
  // The comparison includes Out, so a refused put or an empty get must leave the pointers, the
  // storage and the destination all alike.
  EXPECT_EQ(After == Before, EFI_ERROR(Status)) << "only a successful call changes the ring";
}

// Both starting states with all four operations.
INSTANTIATE_TEST_SUITE_P(
    SerialFifo, SerialFifoMaskTest,
    ::testing::Values(MASK_CASE{false, OP::PutStored}, MASK_CASE{false, OP::PutRefused},
                      MASK_CASE{false, OP::GetTaken}, MASK_CASE{false, OP::GetEmpty},
                      MASK_CASE{true, OP::PutStored}, MASK_CASE{true, OP::PutRefused},
                      MASK_CASE{true, OP::GetTaken}, MASK_CASE{true, OP::GetEmpty}),
    [](const auto &Info) { return CaseName(Info.param); });

TEST_F(SerialFifoTest, IsEmptyReadsWithoutMasking) {
  SERIAL_FIFO *Fifo = Create(1, 4);
  ASSERT_NE(Fifo, nullptr);
  for (bool StartMasked : {false, true}) {
    SCOPED_TRACE(StartMasked ? "start masked" : "start enabled");
    // Puts the mask in the starting state before counting, so that this change is not charged to
    // FifoIsEmpty.
    auto Check = [&](BOOLEAN Expected) {
      M.Processor.SetIrqMasked(StartMasked);
      const unsigned Changes = M.Processor.MaskChanges();
      EXPECT_EQ(FifoIsEmpty(Fifo), Expected);
      EXPECT_EQ(M.Processor.MaskChanges(), Changes);
      EXPECT_EQ(M.Processor.IrqMasked(), StartMasked);
    };
    Check(TRUE);
    ASSERT_STATUS(Put(Fifo, 0x41), EFI_SUCCESS);
    Check(FALSE);
    UINT8 Out = 0;
    ASSERT_STATUS(FifoGet(Fifo, &Out), EFI_SUCCESS);
    // The ring is empty again, so the second starting state runs through the same three checks.
    Check(TRUE);
  }
}

} // namespace
