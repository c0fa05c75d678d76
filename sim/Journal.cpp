#include "Journal.h"

namespace sim {

long Journal::Find(const std::string &Prefix, long From) const {
  for (long I = From < 0 ? 0 : From; I < static_cast<long>(Entries.size()); ++I) {
    if (Entries[I].rfind(Prefix, 0) == 0) {
      return I;
    }
  }
  return -1;
}

std::vector<std::string> Journal::Matching(const std::string &Prefix) const {
  std::vector<std::string> Out;
  for (const auto &Entry : Entries) {
    if (Entry.rfind(Prefix, 0) == 0) {
      Out.push_back(Entry);
    }
  }
  return Out;
}

} // namespace sim
