#include "Bus.h"

#include "Fault.h"

namespace sim {

void Bus::Map(uint32_t Base, uint32_t Size, Device &Model, std::string Name) {
  Regions.push_back({Base, Size, &Model, std::move(Name)});
}

const Bus::Region *Bus::Claim(uint32_t Address, bool IsWrite, uint32_t Value) {
  auto What = [&] {
    return std::string(IsWrite ? "write " : "read ") + Hex(Address) +
           (IsWrite ? " <- " + Hex(Value) : std::string());
  };
  if ((Address & 3) != 0) {
    Fault("unaligned 32-bit " + What());
    return nullptr;
  }
  for (const auto &R : Regions) {
    if (Address - R.Base < R.Size) {
      return &R;
    }
  }
  Fault("no device claims the " + What());
  return nullptr;
}

void Bus::Finish(const BusAccess &Access) {
  Record.push_back(Access);
  Log.Add(std::string(Access.IsWrite ? "W " : "R ") + Hex(Access.Address) +
          (Access.IsWrite ? " <- " : " -> ") + Hex(Access.Value));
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

} // namespace sim
