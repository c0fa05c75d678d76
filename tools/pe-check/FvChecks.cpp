// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware volume and firmware file checks: what the firmware's dispatcher needs to find,
// trust and start the driver (sizes, alignment, checksums, the file's state, the dependency
// expression), and that the file holds the expected image and version. Here the volume: its
// header, its block map, and the walk of its files up to free space.
#include "FvLayout.h"
#include "VolumeChecker.h"

#include <algorithm>
#include <cstring>

namespace pecheck {

std::string GuidText(const ByteReader &in, uint64_t at) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", in.U32(at),
                in.U16(at + 4), in.U16(at + 6), in.U8(at + 8), in.U8(at + 9), in.U8(at + 10),
                in.U8(at + 11), in.U8(at + 12), in.U8(at + 13), in.U8(at + 14), in.U8(at + 15));
  return text;
}

uint64_t VolumeChecker::FirstOther(uint8_t value, uint64_t from, uint64_t to) const {
  for (uint64_t i = from; i < to; ++i) {
    if (in_.U8(i) != value) {
      return i;
    }
  }
  return to;
}

void VolumeChecker::Volume() {
  std::string blocks;
  if (!Header() || !BlockMap(blocks)) {
    return;
  }
  Attributes(blocks);
  Files();
}

// The header's fixed fields; false when the rest of the volume cannot be read by them.
bool VolumeChecker::Header() {
  if (!in_.Has(0, kFvBlockMap + kFvBlockMapEntrySize)) {
    Fail("volume of " + std::to_string(in_.size()) + " bytes is shorter than a header");
    return false;
  }
  if (FirstOther(0, 0, 16) != 16) {
    Fail("the header's zero vector is not zero");
    return false;
  }
  if (std::memcmp(data_.data() + kFvFileSystemGuid, kFfs2FileSystem, kGuidSize) != 0) {
    Fail("file system " + GuidText(in_, kFvFileSystemGuid) + " is not FFS2");
    return false;
  }
  if (in_.U32(kFvSignature) != kFvSignatureValue) {
    Fail("no _FVH signature");
    return false;
  }
  if (in_.U8(kFvRevision) != kFvRevisionValue) {
    Fail("header revision " + std::to_string(in_.U8(kFvRevision)) + ", expected 2");
  }
  length_ = in_.U64(kFvLength);
  if (length_ != in_.size()) {
    Fail("FvLength " + Hex8(length_) + " is not the file's " + std::to_string(in_.size()) +
         " bytes");
    return false;
  }
  headerLength_ = in_.U16(kFvHeaderLength);
  if (headerLength_ % 2 != 0 || headerLength_ < kFvBlockMap + kFvBlockMapEntrySize ||
      headerLength_ > in_.size()) {
    Fail("header length " + std::to_string(headerLength_) + " does not fit the volume");
    return false;
  }
  HeaderChecksum();
  ExtendedHeader();
  return true;
}

void VolumeChecker::HeaderChecksum() {
  uint16_t sum = 0;
  for (uint64_t i = 0; i < headerLength_; i += 2) {
    sum = static_cast<uint16_t>(sum + in_.U16(i));
  }
  if (sum != 0) {
    Fail("header checksum " + Hex4(in_.U16(kFvChecksum)) + " leaves the header summing to " +
         Hex4(sum) + ", not 0");
  }
}

void VolumeChecker::ExtendedHeader() {
  uint16_t extOffset = in_.U16(kFvExtHeaderOffset);
  if (extOffset != 0 && !Platform()) {
    Fail("an extended header is not expected in a volume of this tool's kind");
  } else if (extOffset != 0) {
    uint32_t extSize = in_.U32(extOffset + kFvExtHeaderSize);
    if (extOffset < headerLength_ || extSize < kFvExtHeaderMinimum ||
        extOffset + extSize > length_) {
      Fail("extended header at " + Hex8(extOffset) + " of " + std::to_string(extSize) +
           " bytes does not fit the volume");
    }
  }
}

// The block map up to its {0, 0} entry, which must end the header and cover the volume; its
// entries as "COUNT x LENGTH" in `blocks`. False when it cannot be read to its end.
bool VolumeChecker::BlockMap(std::string &blocks) {
  uint64_t mapped = 0;
  uint64_t entry = kFvBlockMap;
  for (;; entry += kFvBlockMapEntrySize) {
    if (entry + kFvBlockMapEntrySize > headerLength_) {
      Fail("the block map has no terminating entry within the header");
      return false;
    }
    uint32_t count = in_.U32(entry), size = in_.U32(entry + 4);
    if (count == 0 && size == 0) {
      break;
    }
    if (count == 0 || size == 0) {
      Fail("block map entry at " + Hex8(entry) + " has a zero count or length");
      return false;
    }
    mapped += uint64_t{count} * size;
    blocks += (blocks.empty() ? "" : ", ") + std::to_string(count) + " x " + Hex8(size);
  }
  if (entry + kFvBlockMapEntrySize != headerLength_) {
    Fail("header length " + std::to_string(headerLength_) + " is not the end of the block map");
  }
  if (mapped != length_) {
    Fail("the block map covers " + std::to_string(mapped) + " bytes, FvLength " +
         std::to_string(length_));
  }
  return true;
}

// The attributes: readable, and the erase polarity the files' state and free space are read by.
void VolumeChecker::Attributes(const std::string &blocks) {
  uint32_t attributes = in_.U32(kFvAttributes);
  if ((attributes & kFvbReadStatus) == 0) {
    Fail("attributes " + Hex8(attributes) + " lack EFI_FVB2_READ_STATUS (0x4): unreadable");
  }
  polarity_ = (attributes & kFvbErasePolarity) != 0;
  uint64_t alignment = uint64_t{1} << ((attributes & kFvbAlignmentMask) >> kFvbAlignmentShift);
  Report("volume " + std::to_string(length_) + " bytes (blocks " + blocks + "), attributes " +
         Hex8(attributes) + ", erase polarity " + (polarity_ ? "1" : "0") + ", buffer alignment " +
         std::to_string(alignment < 8 ? 8 : alignment) + ", header " +
         std::to_string(headerLength_) + " bytes");
}

// Files follow the header at 8-byte boundaries, up to free space of erased bytes.
void VolumeChecker::Files() {
  const uint8_t erased = polarity_ ? 0xFF : 0x00;
  unsigned files = 0;
  uint64_t at = AlignUp(headerLength_, kFvFileAlignment);
  while (at < length_) {
    uint64_t headerEnd = std::min(length_, at + kFfsHeaderSize);
    if (FirstOther(erased, at, headerEnd) == headerEnd) {
      break;
    }
    uint64_t size = File(at, length_ - at);
    if (size == 0) {
      return;
    }
    ++files;
    at = AlignUp(at + size, kFvFileAlignment);
  }
  if (uint64_t used = FirstOther(erased, at, length_); used != length_) {
    return Fail("free space at " + Hex8(used) + " holds a byte that is not erased");
  }
  if (Platform()) {
    Report(std::to_string(files) + " files, " + std::to_string(length_ - at) + " bytes free from " +
           Hex8(at));
    if (named_ != 1) {
      Fail(std::to_string(named_) + " files named " + options_.file + ", expected one");
    }
  } else if (files != 1) {
    Fail(std::to_string(files) + " files in the volume, expected the one driver");
  }
}

VolumeResult CheckVolume(const std::vector<uint8_t> &data, const VolumeOptions &options) {
  VolumeResult result;
  try {
    VolumeChecker(data, options, result).Volume();
  } catch (const ReadPastEnd &e) {
    result.failures.push_back(e.what());
  }
  return result;
}

VolumeResult CheckFirmwareFile(const std::vector<uint8_t> &data, const VolumeOptions &options) {
  VolumeResult result;
  try {
    VolumeChecker checker(data, options, result);
    if (checker.File(0, data.size()) != data.size() && result.ok()) {
      result.failures.push_back("the file's size is not the " + std::to_string(data.size()) +
                                " bytes given");
    }
  } catch (const ReadPastEnd &e) {
    result.failures.push_back(e.what());
  }
  return result;
}

} // namespace pecheck
