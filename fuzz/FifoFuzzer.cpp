// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fuzz target: FifoCreate with any element size and count (zero, one, two, large, and counts
// whose product overflows 32 bits), then FifoPut and FifoGet sequences, checked against the
// reference model: an invalid shape is EFI_INVALID_PARAMETER before any allocation; a refused
// allocation is EFI_OUT_OF_RESOURCES with no pool left and the result unwritten; a ring of n
// entries keeps n - 2 elements, drops the newest when full, returns them whole and in order,
// changes the ring with IRQs masked and leaves the caller's mask as it was.
//
// Storage above 4 KiB is never really allocated, so that each input stays cheap: for such
// a shape, valid or not, the second allocation (the storage) is made to fail; for a valid one the
// target checks that the size asked for was the product and that nothing is left.
//
// Input: element size and count (each one byte picking an interesting value, or 0xC0 and above
// followed by four bytes), a flags byte (bit 0: the record allocation fails, bit 1: the storage
// allocation fails, bit 2: the caller holds IRQs masked), then calls: each code byte puts (bit 0)
// or gets, bit 1 flips the caller's mask for it, and bits 2-7 repeat it up to 64 times.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "FuzzInput.h"
#include "LegacySerialDxe/ModuleEntry.h"
#include "LegacySerialDxe/SerialFifo.h"
#include "RingModel.h"
#include "sim/Fault.h"
#include "sim/Machine.h"

namespace {

// Each input's work is bounded, so that the fuzzer runs many: storage up to 4 KiB (the serial
// ring's 2 KiB and rings of 256 entries of 16 bytes), up to 128 calls (a ring of 128 entries
// fills and drops within them) and up to 4 KiB of elements moved (a put and a get of the largest
// elements).
constexpr uint64_t AllocationLimit = 4U << 10;
constexpr uint64_t CopyLimit = 4U << 10;
constexpr size_t MaxCalls = 128;

constexpr uint32_t Interesting[] = {
    0,        1,        2,          3,          4,          5,          7,          8,
    16,       255,      256,        4096,       0xFFFF,     0x10000,    0x10001,    349525,
    0x100000, 0x100001, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 0x55555555, 0x40000000};

uint32_t Pick(FuzzInput &In) {
  uint8_t Choice = In.Byte();
  return Choice < 0xC0 ? Interesting[Choice % std::size(Interesting)] : In.Long();
}

// The largest element of a ring that is really created: its storage holds at least two.
constexpr size_t MaxElement = AllocationLimit / 2;

// Element Id is read in place from a fixed pattern, at offset Id mod 256. The pattern's first
// 256 bytes all differ, so two elements of one input (it puts at most MaxCalls) differ in their
// first byte; and no byte equals the one 1 or 256 places on, so a byte taken from the wrong place
// in the right element shows too. A get first fills its element with the complement, so that
// any byte the ring leaves unwritten differs as well.
static_assert(MaxCalls <= 256, "an input's elements must differ in their first byte");
class Elements {
public:
  Elements() {
    for (size_t I = 0; I < Bytes.size(); ++I) {
      Bytes[I] = static_cast<uint8_t>(I * 0x1F + (I >> 8) * 0x3B + 1);
      Complement[I] = static_cast<uint8_t>(~Bytes[I]);
    }
  }
  const uint8_t *Of(uint64_t Id) const { return Bytes.data() + Id % 256; }
  void Unwritten(uint64_t Id, uint8_t *Out, size_t Size) const {
    std::memcpy(Out, Complement.data() + Id % 256, Size);
  }
  bool Holds(uint64_t Id, const uint8_t *Got, size_t Size) const {
    return std::memcmp(Got, Of(Id), Size) == 0;
  }
  bool StillUnwritten(uint64_t Id, const uint8_t *Got, size_t Size) const {
    return std::memcmp(Got, Complement.data() + Id % 256, Size) == 0;
  }

private:
  std::array<uint8_t, MaxElement + 256> Bytes, Complement;
};

[[noreturn]] void Fail(const std::string &What) {
  std::fprintf(stderr, "lsd-fuzz-fifo: %s\n", What.c_str());
  std::abort();
}

// What describes the failure, made only when the check fails: the checks run for every input.
template <typename DESCRIBE>
void Expect(bool Holds, const DESCRIBE &What) {
  if (!Holds) {
    Fail(What());
  }
}

std::string Shape(uint32_t Size, uint32_t Count) {
  return "FifoCreate(" + std::to_string(Size) + ", " + std::to_string(Count) + ")";
}

// The put and get calls on a created ring, against the model.
void RunCalls(sim::Machine &M, SERIAL_FIFO *Fifo, uint32_t Size, uint32_t Count, bool Masked,
              FuzzInput &In) {
  static const Elements Pattern;
  static std::array<uint8_t, MaxElement> Element;
  static RingModel<uint64_t> Model(0);
  Model.Reset(Count - 2);
  uint64_t NextId = 0, Copied = 0;
  size_t Calls = 0;
  while (In.More() && Calls < MaxCalls && Copied < CopyLimit) {
    uint8_t Code = In.Byte();
    bool Put = (Code & 1) != 0;
    bool CallerMasked = (Code & 2) != 0 ? !Masked : Masked;
    for (unsigned Repeat = (Code >> 2) + 1U; Repeat > 0 && Calls < MaxCalls && Copied < CopyLimit;
         --Repeat, ++Calls) {
      // Described only when a check fails: the calls are many.
      auto Call = [&] {
        return std::string(Put ? "FifoPut" : "FifoGet") + " call " + std::to_string(Calls) +
               " on " + Shape(Size, Count);
      };
      M.Processor.SetIrqMasked(CallerMasked);
      unsigned ChangesBefore = M.Processor.MaskChanges();
      if (Put) {
        EFI_STATUS Status = FifoPut(Fifo, Pattern.Of(NextId));
        EFI_STATUS Want = Model.Put(NextId++) ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
        if (Status != Want) {
          Fail(Call() + ": returned " + sim::Hex(Status) + ", the model " + sim::Hex(Want));
        }
      } else {
        // Filled with the complement of the one expected (of the next one to be put when the
        // ring is empty).
        uint64_t Id = NextId;
        bool Present = Model.Get(&Id);
        Pattern.Unwritten(Id, Element.data(), Size);
        EFI_STATUS Status = FifoGet(Fifo, Element.data());
        EFI_STATUS Want = Present ? EFI_SUCCESS : EFI_NOT_READY;
        if (Status != Want) {
          Fail(Call() + ": returned " + sim::Hex(Status) + ", the model " + sim::Hex(Want));
        }
        if (Present ? !Pattern.Holds(Id, Element.data(), Size)
                    : !Pattern.StillUnwritten(Id, Element.data(), Size)) {
          Fail(Call() +
               (Present ? ": the element differs from element " + std::to_string(Id) + " as put"
                        : ": wrote the element of an empty ring"));
        }
      }
      Copied += Size;
      if (M.Processor.IrqMasked() != CallerMasked) {
        Fail(Call() + ": changed the caller's IRQ mask");
      }
      unsigned Changes = M.Processor.MaskChanges() - ChangesBefore;
      if (CallerMasked ? Changes != 0 : Changes < 2) {
        Fail(Call() + (CallerMasked ? ": unmasked IRQs inside" : ": did not mask IRQs"));
      }
      if ((FifoIsEmpty(Fifo) != FALSE) != Model.Empty()) {
        Fail(Call() + ": FifoIsEmpty disagrees with the model");
      }
    }
  }
  // Emptied before the input ends, so that what the model took in it is given back in it:
  // libFuzzer looks for a leak after every input that frees less than it allocates.
  Model.Reset(0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  sim::SetFaultHandler([](const std::string &Message) { Fail("simulation: " + Message); });
  return 0;
}

namespace {

// The ring an input asks for and which of FifoCreate's allocations are refused.
struct CREATE {
  uint32_t ElementSize, Count;
  bool Masked;       // the caller holds IRQs masked
  uint64_t Product;  // the storage's size
  bool Invalid;      // a shape FifoCreate refuses before allocating
  bool RecordFails;  // the first allocation, the record, is refused
  bool StorageFails; // the second, the storage, is refused
};

CREATE ReadCreate(FuzzInput &In) {
  CREATE C{};
  C.ElementSize = Pick(In);
  C.Count = Pick(In);
  uint8_t Flags = In.Byte();
  C.Masked = (Flags & 4) != 0;
  C.Product = uint64_t{C.ElementSize} * C.Count;
  C.Invalid = C.ElementSize == 0 || C.Count < 2 || C.Product > 0xFFFFFFFFULL;
  C.RecordFails = !C.Invalid && (Flags & 1) != 0;
  // Refused even for a shape that is invalid, so that a ring that asks anyway is reported, not
  // given the memory.
  C.StorageFails = (Flags & 2) != 0 || C.Product > AllocationLimit;
  return C;
}

// A FifoCreate that failed: the result unwritten, no pool left, and the allocations it asked
// for as the shape allows.
void CheckRefused(sim::Machine &M, const CREATE &C, const SERIAL_FIFO *Fifo,
                  const SERIAL_FIFO *Unwritten) {
  auto Call = [&] { return Shape(C.ElementSize, C.Count); };
  Expect(Fifo == Unwritten, [&] { return Call() + ": wrote the result although it failed"; });
  Expect(M.Uefi.LivePool().empty(),
         [&] { return Call() + ": left pool allocated although it failed"; });
  // Counted in place: this path runs for about half the inputs.
  size_t Requests = 0;
  uint64_t LastRequest = 0;
  for (const sim::BootCall &Made : M.Uefi.Calls()) {
    if (Made.What == sim::Service::AllocatePool) {
      ++Requests;
      LastRequest = Made.Size;
    }
  }
  if (C.Invalid) {
    Expect(Requests == 0, [&] { return Call() + ": allocated for an invalid shape"; });
  } else if (!C.RecordFails) {
    Expect(Requests == 2 && LastRequest == C.Product, [&] {
      return Call() + ": the storage request was not for " + std::to_string(C.Product) + " bytes";
    });
  }
}

// One input on a machine as new: FifoCreate as the input asks, then, on a ring it made, the
// input's calls.
void RunInput(sim::Machine &M, const uint8_t *Data, size_t Size) {
  FuzzInput In(Data, Size);
  const CREATE C = ReadCreate(In);
  Expect(CaptureServiceTables(M.Uefi.ImageHandle(), M.Uefi.SystemTable()) == EFI_SUCCESS,
         [] { return std::string("capturing the service tables failed"); });
  if (C.RecordFails) {
    M.Uefi.FailCall(sim::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  }
  if (C.StorageFails) {
    M.Uefi.FailCall(sim::Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
  }

  SERIAL_FIFO Unwritten{};
  SERIAL_FIFO *Fifo = &Unwritten;
  M.Processor.SetIrqMasked(C.Masked);
  EFI_STATUS Status = FifoCreate(C.ElementSize, C.Count, &Fifo);
  auto Call = [&] { return Shape(C.ElementSize, C.Count); };
  EFI_STATUS Want = C.Invalid                         ? EFI_INVALID_PARAMETER
                    : C.RecordFails || C.StorageFails ? EFI_OUT_OF_RESOURCES
                                                      : EFI_SUCCESS;
  Expect(Status == Want, [&] {
    return Call() + ": returned " + sim::Hex(Status) + ", the model " + sim::Hex(Want);
  });
  Expect(M.Processor.IrqMasked() == C.Masked,
         [&] { return Call() + ": changed the caller's IRQ mask"; });
  if (Want != EFI_SUCCESS) {
    CheckRefused(M, C, Fifo, &Unwritten);
    return;
  }
  Expect(Fifo != &Unwritten && Fifo != nullptr,
         [&] { return Call() + ": succeeded without a ring"; });
  Expect(Fifo->ElementSize == C.ElementSize && Fifo->ElementCount == C.Count,
         [&] { return Call() + ": the record does not hold the shape asked for"; });
  RunCalls(M, Fifo, C.ElementSize, C.Count, C.Masked, In);
}

} // namespace

// One machine for the whole run, made as new after each input, so that an input frees what it
// allocated; the checks need no journal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static sim::Machine M({.Journal = sim::Recording::Off});
  RunInput(M, Data, Size);
  M.Reset({.Journal = sim::Recording::Off});
  return 0;
}
