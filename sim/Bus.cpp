// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "Bus.h"

#include "Fault.h"

namespace sim {

// Reads and writes take the same path: Claim finds the region, its model gets the offset from the
// region's base, and Finish records the access and runs the test hook. Models are held by pointer,
// so each must outlive its use here. If the fault handler returns, an unclaimed access is still
// finished, and a read gives 0.
void Bus::Map(uint32_t Base, uint32_t Size, Device &Model, std::string Name) {
  Regions.push_back({Base, Size, &Model, std::move(Name)});
}

const Bus::Region *Bus::Claim(uint32_t Address, bool IsWrite, uint32_t Value) {
  auto What = [&] {
    return std::string(IsWrite ? "write of " + Hex(Value) + " to " : "read of ") + Hex(Address);
  };
  if ((Address & 3) != 0) {
    Fault("unaligned 32-bit " + What());
    return nullptr;
  }
  // Accesses come in runs to one device: the last region claimed is tried first.
  if (Last < Regions.size() && Address - Regions[Last].Base < Regions[Last].Size) {
    return &Regions[Last];
  }
  for (size_t I = 0; I < Regions.size(); ++I) {
    // The unsigned difference checks both ends at once: with base 0x1000 and size 16, 0x100C gives
    // 0xC and matches, while 0xFFC wraps to 0xFFFFFFFC and does not.
    if (Address - Regions[I].Base < Regions[I].Size) {
      Last = I;
      return &Regions[I];
    }
  }
  Fault("no device claims the " + What());
  return nullptr;
}

void Bus::Finish(const BusAccess &Access) {
  if (Log.On()) {
    Record.push_back(Access);
    // Waiting for twice the limit avoids a trim per access: with a limit of 100, the first comes
    // at 200 records.
    if (Log.Mode() == Recording::Bounded && Record.size() >= 2 * Log.Limit()) {
      Journal::Trim(Record, Log.Limit());
    }
    Log.Add({Access.IsWrite ? Entry::Write : Entry::Read, 0, false, Access.Address, Access.Value});
  }
  if (AfterAccess) {
    AfterAccess(Access);
  }
}

uint32_t Bus::Read32(uint32_t Address) {
  const Region *R = Claim(Address, false, 0);
  uint32_t Value = R != nullptr ? R->Model->Read(Address - R->Base) : 0;
  Finish({false, Address, Value});
  return Value;
}

void Bus::Write32(uint32_t Address, uint32_t Value) {
  const Region *R = Claim(Address, true, Value);
  if (R != nullptr) {
    R->Model->Write(Address - R->Base, Value);
  }
  Finish({true, Address, Value});
}

std::vector<BusAccess> Bus::AccessesIn(uint32_t Base, uint32_t Size) const {
  std::vector<BusAccess> Out;
  for (const auto &A : Record) {
    if (A.Address - Base < Size) {
      Out.push_back(A);
    }
  }
  return Out;
}

std::vector<BusAccess> WithoutReadValues(std::vector<BusAccess> Accesses) {
  for (BusAccess &A : Accesses) {
    // Zero is also ReadOf's default, so expected reads can be written without a value.
    A.Value = A.IsWrite ? A.Value : 0;
  }
  return Accesses;
}

std::ostream &operator<<(std::ostream &Out, const BusAccess &Access) {
  return Out << Journal().Print(
             {Access.IsWrite ? Entry::Write : Entry::Read, 0, false, Access.Address, Access.Value});
}

} // namespace sim
