// SPDX-License-Identifier: BSD-2-Clause-Patent
// The physical address space: routes each aligned 32-bit access to the device model that claims
// it and records every access in order.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Journal.h"

namespace sim {

class Device {
public:
  virtual ~Device() = default;
  virtual uint32_t Read(uint32_t Offset) = 0;
  virtual void Write(uint32_t Offset, uint32_t Value) = 0;
};

struct BusAccess {
  bool IsWrite;
  uint32_t Address;
  uint32_t Value;
  bool operator==(const BusAccess &) const = default;
};
inline BusAccess ReadOf(uint32_t Address, uint32_t Value = 0) {
  return {false, Address, Value};
}
inline BusAccess WriteOf(uint32_t Address, uint32_t Value) {
  return {true, Address, Value};
}
// The accesses with the values of reads dropped, to compare a sequence by what the code did.
std::vector<BusAccess> WithoutReadValues(std::vector<BusAccess> Accesses);
std::ostream &operator<<(std::ostream &Out, const BusAccess &Access);

class Bus {
public:
  explicit Bus(Journal &Log) : Log(Log) {}

  void Map(uint32_t Base, uint32_t Size, Device &Model, std::string Name);

  uint32_t Read32(uint32_t Address);
  void Write32(uint32_t Address, uint32_t Value);

  const std::vector<BusAccess> &Accesses() const { return Record; }
  void ClearAccesses() { Record.clear(); }
  // Accesses whose address lies in [Base, Base + Size).
  std::vector<BusAccess> AccessesIn(uint32_t Base, uint32_t Size) const;

  // Called after every access, for tests that act between two accesses of the code under test.
  std::function<void(const BusAccess &)> AfterAccess;

private:
  struct Region {
    uint32_t Base;
    uint32_t Size;
    Device *Model;
    std::string Name;
  };
  const Region *Claim(uint32_t Address, bool IsWrite, uint32_t Value);
  void Finish(const BusAccess &Access);

  Journal &Log;
  std::vector<Region> Regions;
  size_t Last = 0;
  std::vector<BusAccess> Record;
};

// Plain memory: reads back what was written, zero before that.
class RamModel : public Device {
public:
  explicit RamModel(uint32_t Size) : Words(Size / 4, 0) {}
  uint32_t Read(uint32_t Offset) override { return Words.at(Offset / 4); }
  void Write(uint32_t Offset, uint32_t Value) override { Words.at(Offset / 4) = Value; }

private:
  std::vector<uint32_t> Words;
};

} // namespace sim
