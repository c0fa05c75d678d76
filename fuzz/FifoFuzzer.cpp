// SPDX-License-Identifier: BSD-2-Clause-Patent
// Fuzz target: FifoCreate with any element size and count (zero, one, two, large, and counts
// whose product overflows 32 bits), then FifoPut and FifoGet sequences, checked against the
// reference model: an invalid shape is EFI_INVALID_PARAMETER before any allocation; a refused
// allocation is EFI_OUT_OF_RESOURCES with no pool left and the result unwritten; a ring of n
// entries keeps n - 2 elements, drops the newest when full, returns them whole and in order,
// changes the ring with IRQs masked and leaves the caller's mask as it was.
//
// Storage above 64 KiB is never really allocated, so that each input stays cheap: for such
// a shape, valid or not, the second allocation (the storage) is made to fail; for a valid one the
// target checks that the size asked for was the product and that nothing is left.
//
// Input: element size and count (each one byte picking an interesting value, or 0xC0 and above
// followed by four bytes), a flags byte (bit 0: the record allocation fails, bit 1: the storage
// allocation fails, bit 2: the caller holds IRQs masked), then calls: each code byte puts (bit 0)
// or gets, bit 1 flips the caller's mask for it, and bits 2-7 repeat it up to 64 times.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "LegacySerialDxe/ModuleEntry.h"
#include "LegacySerialDxe/SerialFifo.h"
#include "RingModel.h"
#include "sim/Fault.h"
#include "sim/Machine.h"

namespace {

constexpr uint64_t AllocationLimit = 64U << 10;
constexpr uint64_t CopyLimit = 256U << 10;
constexpr size_t MaxCalls = 8192;

constexpr uint32_t Interesting[] = {
    0,        1,        2,          3,          4,          5,          7,          8,
    16,       255,      256,        4096,       0xFFFF,     0x10000,    0x10001,    349525,
    0x100000, 0x100001, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 0x55555555, 0x40000000};

uint32_t Pick(FuzzInput &In) {
  uint8_t Choice = In.Byte();
  return Choice < 0xC0 ? Interesting[Choice % std::size(Interesting)] : In.Long();
}

// The bytes of element Id, and their complement: a window into a fixed pattern that starts at a
// place depending on Id, with Id itself in the first bytes. Made by copying, as the elements can
// be large and the calls many.
class Elements {
public:
  explicit Elements(size_t Size) : Size(Size), Base(Size + Spread), Inverse(Size + Spread) {
    for (size_t I = 0; I < Base.size(); ++I) {
      Base[I] = static_cast<uint8_t>(I * 0x1F + (I >> 8) * 0x3B + 1);
      Inverse[I] = static_cast<uint8_t>(~Base[I]);
    }
  }
  void Make(uint64_t Id, std::vector<uint8_t> &Out, bool Inverted) const {
    std::memcpy(Out.data(), (Inverted ? Inverse : Base).data() + Id % Spread, Size);
    uint64_t Tag = Inverted ? ~Id : Id;
    std::memcpy(Out.data(), &Tag, std::min(Size, sizeof Tag));
  }

private:
  static constexpr size_t Spread = 251;
  size_t Size;
  std::vector<uint8_t> Base, Inverse;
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
  RingModel<uint64_t> Model(Count - 2);
  const Elements Pattern(Size);
  std::vector<uint8_t> Element(Size), Expected(Size);
  uint64_t NextId = 0, Copied = 0;
  size_t Calls = 0;
  while (In.More() && Calls < MaxCalls && Copied < CopyLimit) {
    uint8_t Code = In.Byte();
    bool Put = (Code & 1) != 0;
    bool CallerMasked = (Code & 2) != 0 ? !Masked : Masked;
    for (unsigned Repeat = (Code >> 2) + 1U; Repeat > 0 && Calls < MaxCalls; --Repeat, ++Calls) {
      // Described only when a check fails: the calls are many.
      auto Call = [&] {
        return std::string(Put ? "FifoPut" : "FifoGet") + " call " + std::to_string(Calls) +
               " on " + Shape(Size, Count);
      };
      M.Processor.SetIrqMasked(CallerMasked);
      unsigned ChangesBefore = M.Processor.MaskChanges();
      if (Put) {
        Pattern.Make(NextId, Element, false);
        EFI_STATUS Status = FifoPut(Fifo, Element.data());
        EFI_STATUS Want = Model.Put(NextId++) ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
        if (Status != Want) {
          Fail(Call() + ": returned " + sim::Hex(Status) + ", the model " + sim::Hex(Want));
        }
      } else {
        uint64_t Id = 0;
        bool Present = Model.Get(&Id);
        if (Present) {
          Pattern.Make(Id, Expected, false);
          Pattern.Make(Id, Element, true);
        } else {
          Pattern.Make(NextId, Element, true);
          Expected = Element;
        }
        EFI_STATUS Status = FifoGet(Fifo, Element.data());
        EFI_STATUS Want = Present ? EFI_SUCCESS : EFI_NOT_READY;
        if (Status != Want) {
          Fail(Call() + ": returned " + sim::Hex(Status) + ", the model " + sim::Hex(Want));
        }
        if (Element != Expected) {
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
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  sim::SetFaultHandler([](const std::string &Message) { Fail("simulation: " + Message); });
  return 0;
}

namespace {

// One input on a machine as new.
void RunInput(sim::Machine &M, const uint8_t *Data, size_t Size) {
  FuzzInput In(Data, Size);
  uint32_t ElementSize = Pick(In);
  uint32_t Count = Pick(In);
  uint8_t Flags = In.Byte();
  bool Masked = (Flags & 4) != 0;

  Expect(CaptureServiceTables(M.Uefi.ImageHandle(), M.Uefi.SystemTable()) == EFI_SUCCESS,
         [] { return std::string("capturing the service tables failed"); });

  const uint64_t Product = uint64_t{ElementSize} * Count;
  const bool Invalid = ElementSize == 0 || Count < 2 || Product > 0xFFFFFFFFULL;
  const bool RecordFails = !Invalid && (Flags & 1) != 0;
  // Refused even for a shape that is invalid, so that a ring that asks anyway is reported, not
  // given the memory.
  const bool StorageFails = (Flags & 2) != 0 || Product > AllocationLimit;
  if (RecordFails) {
    M.Uefi.FailCall(sim::Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  }
  if (StorageFails) {
    M.Uefi.FailCall(sim::Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
  }

  SERIAL_FIFO Unwritten{};
  SERIAL_FIFO *Fifo = &Unwritten;
  M.Processor.SetIrqMasked(Masked);
  EFI_STATUS Status = FifoCreate(ElementSize, Count, &Fifo);
  auto Call = [&] { return Shape(ElementSize, Count); };
  EFI_STATUS Want = Invalid                       ? EFI_INVALID_PARAMETER
                    : RecordFails || StorageFails ? EFI_OUT_OF_RESOURCES
                                                  : EFI_SUCCESS;
  Expect(Status == Want, [&] {
    return Call() + ": returned " + sim::Hex(Status) + ", the model " + sim::Hex(Want);
  });
  Expect(M.Processor.IrqMasked() == Masked,
         [&] { return Call() + ": changed the caller's IRQ mask"; });
  if (Want != EFI_SUCCESS) {
    Expect(Fifo == &Unwritten, [&] { return Call() + ": wrote the result although it failed"; });
    Expect(M.Uefi.LivePool().empty(),
           [&] { return Call() + ": left pool allocated although it failed"; });
    if (Invalid) {
      Expect(M.Uefi.CallsTo(sim::Service::AllocatePool).empty(),
             [&] { return Call() + ": allocated for an invalid shape"; });
    } else if (!RecordFails) {
      std::vector<sim::BootCall> Requests = M.Uefi.CallsTo(sim::Service::AllocatePool);
      Expect(Requests.size() == 2 && Requests.back().Size == Product, [&] {
        return Call() + ": the storage request was not for " + std::to_string(Product) + " bytes";
      });
    }
    return;
  }
  Expect(Fifo != &Unwritten && Fifo != nullptr,
         [&] { return Call() + ": succeeded without a ring"; });
  Expect(Fifo->ElementSize == ElementSize && Fifo->ElementCount == Count,
         [&] { return Call() + ": the record does not hold the shape asked for"; });
  RunCalls(M, Fifo, ElementSize, Count, Masked, In);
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
