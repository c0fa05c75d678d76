// SPDX-License-Identifier: BSD-2-Clause-Patent
// The base relocations: a well-formed directory of HIGHLOW and ARM_MOV32 entries, each on what
// it fixes up and no target fixed up twice, and every absolute address in data covered by one.
#include "ImageChecker.h"

#include <algorithm>

namespace pecheck {

void ImageChecker::CheckRelocations() {
  if (fileCharacteristics_ & kFileRelocsStripped) {
    Fail("COFF characteristics " + Hex4(fileCharacteristics_) +
         " have IMAGE_FILE_RELOCS_STRIPPED (0x0001) set; the image cannot be loaded at another "
         "address");
  }
  const DataDirectory &dir = dirs_[kDirBaseReloc];
  if (dir.size != 0 && !ParseRelocationDirectory(dir))
    return; // The directory is malformed; coverage results would be meaningless.
  CheckAbsoluteWordsCovered(dir);
}

// Each aligned word of non-executable section data that holds an address inside the image must
// have a HIGHLOW relocation, or it would point at the old place after the image is moved.
void ImageChecker::CheckAbsoluteWordsCovered(const DataDirectory &dir) {
  std::vector<uint32_t> highLow;
  for (const Relocation &r : relocs_) {
    if (r.type == kRelHighLow)
      highLow.push_back(r.rva);
  }
  std::sort(highLow.begin(), highLow.end());

  size_t uncovered = 0;
  uint64_t imageEnd = uint64_t{imageBase_} + sizeOfImage_;
  for (const Section &s : sections_) {
    if (s.Executable() || s.rawSize == 0)
      continue;
    uint64_t scanEnd = uint64_t{s.virtualAddress} + std::min<uint64_t>(s.rawSize, s.LoadedSize());
    for (uint64_t rva = (uint64_t{s.virtualAddress} + 3) & ~uint64_t{3}; rva + 4 <= scanEnd;
         rva += 4) {
      if (dir.size != 0 && rva >= dir.rva && rva < uint64_t{dir.rva} + dir.size)
        continue; // Relocation entries themselves are not addresses.
      uint32_t value = in_.U32(s.FileOffset(rva));
      if (value < imageBase_ || value >= imageEnd)
        continue;
      ++absoluteWords_;
      if (std::binary_search(highLow.begin(), highLow.end(), static_cast<uint32_t>(rva)))
        continue;
      FailItem(uncovered, "word " + Hex8(value) + " at RVA " + Hex8(rva) + " in '" + s.name +
                              "' is an address inside the image but has no HIGHLOW relocation");
    }
  }
  ReportOmitted(uncovered, "uncovered absolute words");
  if (absoluteWords_ != 0 && dir.size == 0) {
    Fail("data holds " + std::to_string(absoluteWords_) +
         " absolute addresses into the image but there is no base relocation directory at all "
         "(data directory 5 is empty)");
  }
}

// The directory's blocks, each a page RVA and a size, then its 16-bit entries; false when it is
// malformed or an entry is bad.
bool ImageChecker::ParseRelocationDirectory(const DataDirectory &dir) {
  const Section *home = SectionAt(dir.rva);
  if (home == nullptr || !home->HasFileData(dir.rva, dir.size)) {
    Fail("base relocation directory (RVA " + Hex8(dir.rva) + ", size " + Hex8(dir.size) +
         ") is not inside the file data of a single section");
    return false;
  }
  uint64_t base = home->FileOffset(dir.rva);
  size_t badEntries = 0;
  bool ok = true;
  for (uint64_t pos = 0; pos < dir.size;) {
    std::string where = "base relocation block at directory offset " + Hex8(pos);
    if (dir.size - pos < kRelocBlockHeaderSize) {
      Fail(where + ": " + std::to_string(dir.size - pos) +
           " trailing bytes, too short for a block header");
      return false;
    }
    uint32_t page = in_.U32(base + pos);
    uint32_t blockSize = in_.U32(base + pos + 4);
    if (blockSize < kRelocBlockHeaderSize || blockSize % 4 != 0 || blockSize > dir.size - pos) {
      Fail(where + " (page RVA " + Hex8(page) + ") has size " + Hex8(blockSize) +
           "; it must be a multiple of 4, at least 8, and end within the directory (" +
           Hex8(dir.size - pos) + " bytes left)");
      return false;
    }
    ok = ParseRelocationBlock(base + pos, page, blockSize, badEntries) && ok;
    pos += blockSize;
  }
  ReportOmitted(badEntries, "bad base relocations");
  return CheckRelocationsUnique() && ok;
}

// The entries of the block at file offset `block`, kept in relocs_ when they are good.
bool ImageChecker::ParseRelocationBlock(uint64_t block, uint32_t page, uint32_t blockSize,
                                        size_t &badEntries) {
  bool ok = true;
  for (uint64_t e = kRelocBlockHeaderSize; e < blockSize; e += 2) {
    uint16_t entry = in_.U16(block + e);
    unsigned type = entry >> 12;
    uint64_t target = uint64_t{page} + (entry & 0xFFF);
    if (type == kRelAbsolute) {
      ++padding_;
      continue;
    }
    std::string problem;
    if (type == kRelHighLow) {
      problem = CheckHighLowTarget(target);
    } else if (type == kRelThumbMov32) {
      problem = CheckMov32Target(target);
    } else {
      problem = "has type " + std::to_string(type) +
                "; only ABSOLUTE (0), HIGHLOW (3) and ARM_MOV32 (7) are allowed";
    }
    if (!problem.empty()) {
      FailItem(badEntries, "base relocation at RVA " + Hex8(target) + " " + problem);
      ok = false;
      continue;
    }
    relocs_.push_back({static_cast<uint32_t>(target), type});
  }
  return ok;
}

// A target fixed up twice gets the load delta added twice.
bool ImageChecker::CheckRelocationsUnique() {
  std::vector<uint32_t> rvas;
  for (const Relocation &r : relocs_)
    rvas.push_back(r.rva);
  std::sort(rvas.begin(), rvas.end());
  size_t duplicates = 0;
  bool ok = true;
  for (size_t i = 1; i < rvas.size(); ++i) {
    if (rvas[i] == rvas[i - 1]) {
      FailItem(duplicates, "RVA " + Hex8(rvas[i]) + " has more than one base relocation");
      ok = false;
    }
  }
  ReportOmitted(duplicates, "duplicate base relocations");
  return ok;
}

std::string ImageChecker::CheckHighLowTarget(uint64_t target) const {
  const Section *s = SectionAt(target);
  if (s == nullptr || !s->HasFileData(target, 4))
    return "(HIGHLOW) does not point at 4 bytes of section file data";
  return {};
}

// Checks that an ARM_MOV32 target is a Thumb-2 MOVW/MOVT pair on one register that loads an
// address inside the image.
std::string ImageChecker::CheckMov32Target(uint64_t target) const {
  const Section *s = SectionAt(target);
  if (s == nullptr || !s->HasFileData(target, 8))
    return "(ARM_MOV32) does not point at 8 bytes of section file data";
  if (!s->Executable())
    return "(ARM_MOV32) is in non-executable section '" + s->name + "'";
  uint64_t at = s->FileOffset(target);
  uint16_t movw1 = in_.U16(at), movw2 = in_.U16(at + 2);
  uint16_t movt1 = in_.U16(at + 4), movt2 = in_.U16(at + 6);
  // MOVW (T3): 11110 i 10 0100 imm4 | 0 imm3 Rd imm8; MOVT (T1) has 1100 instead of 0100.
  bool isMovw = (movw1 & 0xFBF0) == 0xF240 && (movw2 & 0x8000) == 0;
  bool isMovt = (movt1 & 0xFBF0) == 0xF2C0 && (movt2 & 0x8000) == 0;
  if (!isMovw || !isMovt || ((movw2 >> 8) & 0xF) != ((movt2 >> 8) & 0xF))
    return "(ARM_MOV32) does not point at a Thumb MOVW/MOVT pair on one register";
  auto imm16 = [](uint16_t hw1, uint16_t hw2) {
    return static_cast<uint32_t>((hw1 & 0xF) << 12 | ((hw1 >> 10) & 1) << 11 |
                                 ((hw2 >> 12) & 7) << 8 | (hw2 & 0xFF));
  };
  uint32_t value = imm16(movt1, movt2) << 16 | imm16(movw1, movw2);
  // One past the end is allowed: code may form the end address of the last object.
  if (value < imageBase_ || value > uint64_t{imageBase_} + sizeOfImage_)
    return "(ARM_MOV32) loads " + Hex8(value) + ", which is outside the image";
  return {};
}

} // namespace pecheck
