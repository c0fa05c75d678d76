// One record, in order, of everything the code under test did to the simulated machine: bus
// accesses, mask changes, firmware calls and interrupt deliveries. Tests assert order on it.
#pragma once

#include <string>
#include <vector>

namespace sim {

class Journal {
public:
  void Add(std::string Entry) { Entries.push_back(std::move(Entry)); }
  const std::vector<std::string> &All() const { return Entries; }
  void Clear() { Entries.clear(); }

  // Index of the first entry at or after From that starts with Prefix, or -1.
  long Find(const std::string &Prefix, long From = 0) const;
  // Entries that start with Prefix, in order.
  std::vector<std::string> Matching(const std::string &Prefix) const;

private:
  std::vector<std::string> Entries;
};

} // namespace sim
