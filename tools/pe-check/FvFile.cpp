// SPDX-License-Identifier: BSD-2-Clause-Patent
// One firmware file: its header, its checksums and state, and the walk of its sections, each on a
// 4-byte boundary from the file's start.
#include "FvLayout.h"
#include "VolumeChecker.h"

#include <algorithm>
#include <cctype>

namespace pecheck {
namespace {

bool EqualsIgnoringCase(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

} // namespace

uint64_t VolumeChecker::File(uint64_t at, uint64_t room) {
  if (room < kFfsHeaderSize) {
    Fail("file at " + Hex8(at) + ": " + std::to_string(room) + " bytes left, no room for a header");
    return 0;
  }
  std::string where = "file at " + Hex8(at) + ": ";
  uint8_t attributes = in_.U8(at + kFfsAttributes);
  if ((attributes & kFfsAttribLargeFile) != 0) {
    Fail(where + "the large-file form is not expected");
    return 0;
  }
  uint32_t size = in_.U24(at + kFfsSize);
  if (size < kFfsHeaderSize || size > room) {
    Fail(where + "size " + std::to_string(size) + " does not fit in its " + std::to_string(room) +
         " bytes");
    return 0;
  }
  FileChecksums(at, size, where);
  FileState(at, where);
  uint8_t type = in_.U8(at + kFfsType);
  if (Platform() && !EqualsIgnoringCase(GuidText(in_, at), options_.file)) {
    return size;
  }
  ++named_;
  if (type != kFileTypeDriver) {
    Fail(where + "type " + Hex(type, 2) + ", expected a DXE driver (0x07)");
  }
  Report("file " + GuidText(in_, at) + " at " + Hex8(at) + ", " + std::to_string(size) +
         " bytes, type " + Hex(type, 2) + ", attributes " + Hex(attributes, 2) + ", state " +
         Hex(in_.U8(at + kFfsState), 2));
  Sections(at, size);
  return size;
}

// The header's 8-bit sum (without the file checksum and the state), and the data's: summed with
// the file checksum, or the fixed checksum when the attributes say the data is not summed.
void VolumeChecker::FileChecksums(uint64_t at, uint32_t size, const std::string &where) {
  uint8_t headerSum = 0;
  for (uint64_t i = 0; i < kFfsHeaderSize; ++i) {
    if (i != kFfsFileChecksum && i != kFfsState) {
      headerSum = static_cast<uint8_t>(headerSum + in_.U8(at + i));
    }
  }
  if (headerSum != 0) {
    Fail(where + "header checksum " + Hex(in_.U8(at + kFfsHeaderChecksum), 2) +
         " leaves the header summing to " + Hex(headerSum, 2) + ", not 0");
  }
  uint8_t fileChecksum = in_.U8(at + kFfsFileChecksum);
  if ((in_.U8(at + kFfsAttributes) & kFfsAttribChecksum) != 0) {
    uint8_t sum = fileChecksum;
    for (uint64_t i = kFfsHeaderSize; i < size; ++i) {
      sum = static_cast<uint8_t>(sum + in_.U8(at + i));
    }
    if (sum != 0) {
      Fail(where + "file checksum " + Hex(fileChecksum, 2) + " leaves the data summing to " +
           Hex(sum, 2) + ", not 0");
    }
  } else if (fileChecksum != kFfsFixedChecksum) {
    Fail(where + "unchecked file data needs the fixed checksum 0xAA, not " + Hex(fileChecksum, 2));
  }
}

void VolumeChecker::FileState(uint64_t at, const std::string &where) {
  uint8_t stored = in_.U8(at + kFfsState);
  uint8_t state = polarity_ ? static_cast<uint8_t>(~stored) : stored;
  if (state != kFileStateValid) {
    Fail(where + "state " + Hex(stored, 2) +
         " is not a complete, valid file under erase polarity " +
         (polarity_ ? "1 (0xF8)" : "0 (0x07)"));
  }
}

// The sections of the file at `file`, each on a 4-byte boundary from the file's start.
void VolumeChecker::Sections(uint64_t file, uint64_t size) {
  SectionCounts counts;
  uint64_t at = kFfsHeaderSize;
  while (at < size) {
    std::string where = "section at file offset " + Hex8(at) + ": ";
    if (size - at < kFfsSectionHeaderSize) {
      return Fail(where + "no room for a section header");
    }
    uint32_t length = in_.U24(file + at);
    if (length == kSectionLargeSize) {
      return Fail(where + "the large-section form is not expected");
    }
    if (length < kFfsSectionHeaderSize || length > size - at) {
      return Fail(where + "size " + std::to_string(length) + " does not fit in the file");
    }
    Section(file + at, length, where, counts);
    // The next section starts at the next 4-byte boundary, where the dispatcher looks for it;
    // the bytes up to there are zero padding. A section packed right after an unaligned one
    // shows here as padding that is not zero.
    uint64_t next = AlignUp(at + length, kSectionAlignment);
    uint64_t paddingEnd = file + std::min(next, size);
    if (uint64_t i = FirstOther(0, file + at + length, paddingEnd); i != paddingEnd) {
      return Fail("file offset " + Hex8(i - file) +
                  ": padding to the next 4-byte section boundary is not zero");
    }
    at = next;
  }
  auto once = [&](unsigned count, const char *what) {
    if (count != 1) {
      Fail(std::to_string(count) + " " + what + " sections, expected one");
    }
  };
  if (record_ && version_) {
    if (std::string problem = VersionDisagrees(*record_, *version_); !problem.empty()) {
      Fail(problem);
    }
  }
  once(counts.pe32, "PE32");
  once(counts.depex, "DXE dependency");
  once(counts.name, "user-interface");
  once(counts.version, "version");
}

// The section at `at` of `length` bytes, by its type.
void VolumeChecker::Section(uint64_t at, uint32_t length, const std::string &where,
                            SectionCounts &counts) {
  uint64_t body = at + kFfsSectionHeaderSize;
  uint64_t bodySize = length - kFfsSectionHeaderSize;
  switch (in_.U8(at + 3)) {
  case kSectionPe32:
    ++counts.pe32;
    Pe32(body, bodySize);
    break;
  case kSectionDxeDepex:
    ++counts.depex;
    Depex(body, bodySize);
    break;
  case kSectionUserInterface:
    ++counts.name;
    Report("user interface \"" + Ucs2(body, bodySize, "user interface") + "\"");
    break;
  case kSectionVersion:
    ++counts.version;
    Version(body, bodySize);
    break;
  default:
    Fail(where + "type " + Hex(in_.U8(at + 3), 2) + " is not expected in this driver");
  }
}

} // namespace pecheck
