// SPDX-License-Identifier: BSD-2-Clause-Patent
// The section table: each section in the file and in the image, none overlapping another; and
// the entry point, in Thumb code of one of them.
#include "ImageChecker.h"

#include <algorithm>

namespace pecheck {

bool ImageChecker::ParseSections() {
  bool ok = true;
  for (uint64_t i = 0; i < numberOfSections_; ++i) {
    Section s = ReadSection(i);
    ok = CheckSectionPlace(i, s) && ok;
    sections_.push_back(std::move(s));
  }
  return CheckSectionsApart() && ok;
}

// The header of section `index` (from 0), its name with '?' for what is not printable ASCII.
Section ImageChecker::ReadSection(uint64_t index) {
  uint64_t at = sectionTable_ + index * kSectionHeaderSize;
  Section s;
  for (uint64_t c = 0; c < 8; ++c) {
    uint8_t ch = in_.U8(at + kSecName + c);
    if (ch == 0)
      break;
    s.name += (ch >= 0x20 && ch < 0x7F) ? static_cast<char>(ch) : '?';
  }
  s.virtualSize = in_.U32(at + kSecVirtualSize);
  s.virtualAddress = in_.U32(at + kSecVirtualAddress);
  s.rawSize = in_.U32(at + kSecSizeOfRawData);
  s.rawPointer = in_.U32(at + kSecPointerToRawData);
  s.characteristics = in_.U32(at + kSecCharacteristics);
  return s;
}

// The section's data within the file, and its place in the image past the headers.
bool ImageChecker::CheckSectionPlace(uint64_t index, const Section &s) {
  bool ok = true;
  std::string label = "section " + std::to_string(index + 1) + " '" + s.name + "'";
  if (s.rawSize != 0 && !in_.Has(s.rawPointer, s.rawSize)) {
    Fail(label + " raw data (" + std::to_string(s.rawSize) + " bytes at offset " +
         Hex8(s.rawPointer) + ") extends past the end of the file (" + std::to_string(in_.size()) +
         " bytes)");
    ok = false;
  }
  if (uint64_t end = uint64_t{s.virtualAddress} + s.LoadedSize(); end > sizeOfImage_) {
    Fail(label + " ends at RVA " + Hex8(end) + ", past SizeOfImage " + Hex8(sizeOfImage_));
    ok = false;
  }
  if (s.virtualAddress < sizeOfHeaders_) {
    Fail(label + " starts at RVA " + Hex8(s.virtualAddress) + ", inside the headers (" +
         Hex8(sizeOfHeaders_) + " bytes)");
    ok = false;
  }
  return ok;
}

// Overlapping sections would make RVA lookups ambiguous.
bool ImageChecker::CheckSectionsApart() {
  bool ok = true;
  std::vector<const Section *> byRva;
  for (const Section &s : sections_)
    byRva.push_back(&s);
  std::sort(byRva.begin(), byRva.end(), [](const Section *a, const Section *b) {
    return a->virtualAddress < b->virtualAddress;
  });
  for (size_t i = 1; i < byRva.size(); ++i) {
    const Section &prev = *byRva[i - 1];
    if (uint64_t{prev.virtualAddress} + prev.LoadedSize() > byRva[i]->virtualAddress) {
      Fail("sections '" + prev.name + "' and '" + byRva[i]->name + "' overlap in memory");
      ok = false;
    }
  }
  return ok;
}

const Section *ImageChecker::SectionAt(uint64_t rva) const {
  for (const Section &s : sections_) {
    if (s.ContainsRva(rva))
      return &s;
  }
  return nullptr;
}

void ImageChecker::CheckEntryPoint() {
  uint32_t code = entry_ & ~1u;
  const Section *s = SectionAt(code);
  if (s == nullptr) {
    Fail("entry point RVA " + Hex8(entry_) + " is not inside any section");
  } else if (!s->Executable()) {
    Fail("entry point RVA " + Hex8(entry_) + " is in section '" + s->name +
         "', which is not executable (no MEM_EXECUTE or CNT_CODE)");
  } else if (!s->HasFileData(code, 2)) {
    Fail("entry point RVA " + Hex8(entry_) + " is past the file data of section '" + s->name + "'");
  } else {
    entrySection_ = s;
  }
  if ((entry_ & 1u) == 0) {
    Fail("entry point RVA " + Hex8(entry_) +
         " does not have the Thumb bit (bit 0) set; the firmware would branch to it in ARM "
         "state");
  }
}

} // namespace pecheck
