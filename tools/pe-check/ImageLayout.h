// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image tests' own small header parser, which finds the fields they mutate, so that the cases
// do not depend on where the linker places things and do not trust the parser under test; and
// byte helpers, bounds-checked with at(), so that a broken test throws instead of corrupting.
#pragma once

#include "TestData.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace pecheck::testdata {

inline uint16_t Get16(const Bytes &b, size_t off) {
  return static_cast<uint16_t>(b.at(off) | b.at(off + 1) << 8);
}
inline uint32_t Get32(const Bytes &b, size_t off) {
  return Get16(b, off) | uint32_t{Get16(b, off + 2)} << 16;
}
inline void Put16(Bytes &b, size_t off, uint16_t v) {
  b.at(off) = static_cast<uint8_t>(v);
  b.at(off + 1) = static_cast<uint8_t>(v >> 8);
}
inline void Put32(Bytes &b, size_t off, uint32_t v) {
  Put16(b, off, static_cast<uint16_t>(v));
  Put16(b, off + 2, static_cast<uint16_t>(v >> 16));
}

inline std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

struct SectionInfo {
  std::string name;
  uint32_t virtualSize, virtualAddress, rawSize, rawPointer, characteristics;
  bool Executable() const { return (characteristics & 0x20000020u) != 0; }
};

struct Layout {
  size_t coff = 0; // COFF file header
  size_t opt = 0;  // optional header
  std::vector<SectionInfo> sections;

  size_t Machine() const { return coff; }
  size_t Characteristics() const { return coff + 18; }
  size_t Magic() const { return opt; }
  size_t EntryPoint() const { return opt + 16; }
  size_t SizeOfImage() const { return opt + 56; }
  size_t SizeOfHeaders() const { return opt + 60; }
  size_t Subsystem() const { return opt + 68; }
  size_t DirRva(int index) const { return opt + 96 + 8 * static_cast<size_t>(index); }
  size_t DirSize(int index) const { return DirRva(index) + 4; }

  const SectionInfo &FirstNonExecutableWithData() const {
    for (const SectionInfo &s : sections) {
      if (!s.Executable() && s.rawSize != 0)
        return s;
    }
    throw std::runtime_error("test image has no data section");
  }
  size_t FileOffset(uint32_t rva) const {
    for (const SectionInfo &s : sections) {
      if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize)
        return s.rawPointer + (rva - s.virtualAddress);
    }
    throw std::runtime_error("RVA " + Hex8(rva) + " not in file data");
  }
};

inline Layout ParseLayout(const Bytes &b) {
  Layout l;
  size_t pe = Get32(b, 0x3C);
  l.coff = pe + 4;
  l.opt = l.coff + 20;
  size_t table = l.opt + Get16(b, l.coff + 16);
  for (unsigned i = 0; i < Get16(b, l.coff + 2); ++i) {
    size_t h = table + 40 * i;
    SectionInfo s;
    for (size_t c = 0; c < 8 && b.at(h + c) != 0; ++c)
      s.name += static_cast<char>(b.at(h + c));
    s.virtualSize = Get32(b, h + 8);
    s.virtualAddress = Get32(b, h + 12);
    s.rawSize = Get32(b, h + 16);
    s.rawPointer = Get32(b, h + 20);
    s.characteristics = Get32(b, h + 36);
    l.sections.push_back(s);
  }
  return l;
}

struct RelocEntry {
  size_t fileOffset; // Where the 16-bit entry is stored.
  unsigned type;
  uint32_t target; // RVA it fixes up.
};

inline std::vector<RelocEntry> RelocEntries(const Bytes &b, const Layout &l) {
  std::vector<RelocEntry> entries;
  uint32_t rva = Get32(b, l.DirRva(5)), size = Get32(b, l.DirSize(5));
  size_t base = l.FileOffset(rva);
  for (size_t pos = 0; pos < size;) {
    uint32_t page = Get32(b, base + pos), blockSize = Get32(b, base + pos + 4);
    if (blockSize < 8)
      throw std::runtime_error("bad relocation block in test image");
    for (size_t e = 8; e < blockSize; e += 2) {
      uint16_t v = Get16(b, base + pos + e);
      entries.push_back({base + pos + e, static_cast<unsigned>(v >> 12), page + (v & 0xFFFu)});
    }
    pos += blockSize;
  }
  return entries;
}

// A HIGHLOW entry that fixes up a word in a non-executable section (a function pointer table).
inline RelocEntry DataHighLow(const Bytes &b, const Layout &l) {
  for (const RelocEntry &e : RelocEntries(b, l)) {
    if (e.type != 3)
      continue;
    for (const SectionInfo &s : l.sections) {
      if (!s.Executable() && e.target >= s.virtualAddress &&
          e.target - s.virtualAddress < s.virtualSize)
        return e;
    }
  }
  throw std::runtime_error("test image has no HIGHLOW relocation in data");
}

inline const SectionInfo &SectionOf(const Layout &l, uint32_t rva) {
  for (const SectionInfo &s : l.sections) {
    if (rva >= s.virtualAddress && rva - s.virtualAddress < s.virtualSize)
      return s;
  }
  throw std::runtime_error("RVA " + Hex8(rva) + " not in any section");
}

} // namespace pecheck::testdata
