// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware volume and firmware file checks: what the firmware's dispatcher needs to find,
// trust and start the driver (sizes, alignment, checksums, the file's state, the dependency
// expression), and that the file holds the expected image and version.
#include "ByteReader.h"
#include "FvLayout.h"
#include "PeCheck.h"
#include "firmware/Guids.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace pecheck {
namespace {

std::string GuidText(const ByteReader &in, uint64_t at) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", in.U32(at),
                in.U16(at + 4), in.U16(at + 6), in.U8(at + 8), in.U8(at + 9), in.U8(at + 10),
                in.U8(at + 11), in.U8(at + 12), in.U8(at + 13), in.U8(at + 14), in.U8(at + 15));
  return text;
}

bool EqualsIgnoringCase(const std::string &a, const std::string &b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

class VolumeChecker {
public:
  VolumeChecker(const std::vector<uint8_t> &data, const VolumeOptions &options,
                VolumeResult &result)
      : data_(data), in_(data), options_(options), result_(result) {}

  void Volume() {
    if (!in_.Has(0, kFvBlockMap + kFvBlockMapEntrySize)) {
      return Fail("volume of " + std::to_string(in_.size()) + " bytes is shorter than a header");
    }
    for (uint64_t i = 0; i < 16; ++i) {
      if (in_.U8(i) != 0) {
        return Fail("the header's zero vector is not zero");
      }
    }
    if (std::memcmp(data_.data() + kFvFileSystemGuid, kFfs2FileSystem, kGuidSize) != 0) {
      return Fail("file system " + GuidText(in_, kFvFileSystemGuid) + " is not FFS2");
    }
    if (in_.U32(kFvSignature) != kFvSignatureValue) {
      return Fail("no _FVH signature");
    }
    if (in_.U8(kFvRevision) != kFvRevisionValue) {
      Fail("header revision " + std::to_string(in_.U8(kFvRevision)) + ", expected 2");
    }
    uint64_t length = in_.U64(kFvLength);
    if (length != in_.size()) {
      return Fail("FvLength " + Hex8(length) + " is not the file's " + std::to_string(in_.size()) +
                  " bytes");
    }
    uint16_t headerLength = in_.U16(kFvHeaderLength);
    if (headerLength % 2 != 0 || headerLength < kFvBlockMap + kFvBlockMapEntrySize ||
        headerLength > in_.size()) {
      return Fail("header length " + std::to_string(headerLength) + " does not fit the volume");
    }
    uint16_t sum = 0;
    for (uint64_t i = 0; i < headerLength; i += 2) {
      sum = static_cast<uint16_t>(sum + in_.U16(i));
    }
    if (sum != 0) {
      Fail("header checksum " + Hex4(in_.U16(kFvChecksum)) + " leaves the header summing to " +
           Hex4(sum) + ", not 0");
    }
    uint16_t extOffset = in_.U16(kFvExtHeaderOffset);
    if (extOffset != 0 && !Platform()) {
      Fail("an extended header is not expected in a volume of this tool's kind");
    } else if (extOffset != 0) {
      uint32_t extSize = in_.U32(extOffset + kFvExtHeaderSize);
      if (extOffset < headerLength || extSize < kFvExtHeaderMinimum || extOffset + extSize > length) {
        Fail("extended header at " + Hex8(extOffset) + " of " + std::to_string(extSize) +
             " bytes does not fit the volume");
      }
    }
    uint64_t mapped = 0;
    uint64_t entry = kFvBlockMap;
    std::string blocks;
    for (;; entry += kFvBlockMapEntrySize) {
      if (entry + kFvBlockMapEntrySize > headerLength) {
        return Fail("the block map has no terminating entry within the header");
      }
      uint32_t count = in_.U32(entry), size = in_.U32(entry + 4);
      if (count == 0 && size == 0) {
        break;
      }
      if (count == 0 || size == 0) {
        return Fail("block map entry at " + Hex8(entry) + " has a zero count or length");
      }
      mapped += uint64_t{count} * size;
      blocks += (blocks.empty() ? "" : ", ") + std::to_string(count) + " x " + Hex8(size);
    }
    if (entry + kFvBlockMapEntrySize != headerLength) {
      Fail("header length " + std::to_string(headerLength) + " is not the end of the block map");
    }
    if (mapped != length) {
      Fail("the block map covers " + std::to_string(mapped) + " bytes, FvLength " +
           std::to_string(length));
    }
    uint32_t attributes = in_.U32(kFvAttributes);
    if ((attributes & kFvbReadStatus) == 0) {
      Fail("attributes " + Hex8(attributes) + " lack EFI_FVB2_READ_STATUS (0x4): unreadable");
    }
    polarity_ = (attributes & kFvbErasePolarity) != 0;
    uint64_t alignment = uint64_t{1} << ((attributes & kFvbAlignmentMask) >> kFvbAlignmentShift);
    Report("volume " + std::to_string(length) + " bytes (blocks " + blocks + "), attributes " +
           Hex8(attributes) + ", erase polarity " + (polarity_ ? "1" : "0") +
           ", buffer alignment " + std::to_string(alignment < 8 ? 8 : alignment) + ", header " +
           std::to_string(headerLength) + " bytes");

    // Files follow the header at 8-byte boundaries, up to free space of erased bytes.
    const uint8_t erased = polarity_ ? 0xFF : 0x00;
    unsigned files = 0;
    uint64_t at = AlignUp(headerLength, kFvFileAlignment);
    while (at < length) {
      bool free = true;
      for (uint64_t i = at; i < length && i < at + kFfsHeaderSize; ++i) {
        free = free && in_.U8(i) == erased;
      }
      if (free) {
        break;
      }
      uint64_t size = File(at, length - at);
      if (size == 0) {
        return;
      }
      ++files;
      at = AlignUp(at + size, kFvFileAlignment);
    }
    for (uint64_t i = at; i < length; ++i) {
      if (in_.U8(i) != erased) {
        return Fail("free space at " + Hex8(i) + " holds a byte that is not erased");
      }
    }
    if (Platform()) {
      Report(std::to_string(files) + " files, " + std::to_string(length - at) +
             " bytes free from " + Hex8(at));
      if (named_ != 1) {
        Fail(std::to_string(named_) + " files named " + options_.file + ", expected one");
      }
    } else if (files != 1) {
      Fail(std::to_string(files) + " files in the volume, expected the one driver");
    }
  }

  // A platform's volume: the named file is the driver, the others are only walked.
  bool Platform() const { return !options_.file.empty(); }

  // Checks the file at `at`, with at most `room` bytes of it in the data; its size, or 0 when
  // it cannot be walked.
  uint64_t File(uint64_t at, uint64_t room) {
    if (room < kFfsHeaderSize) {
      Fail("file at " + Hex8(at) + ": " + std::to_string(room) +
           " bytes left, no room for a header");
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
    if ((attributes & kFfsAttribChecksum) != 0) {
      uint8_t sum = fileChecksum;
      for (uint64_t i = kFfsHeaderSize; i < size; ++i) {
        sum = static_cast<uint8_t>(sum + in_.U8(at + i));
      }
      if (sum != 0) {
        Fail(where + "file checksum " + Hex(fileChecksum, 2) + " leaves the data summing to " +
             Hex(sum, 2) + ", not 0");
      }
    } else if (fileChecksum != kFfsFixedChecksum) {
      Fail(where + "unchecked file data needs the fixed checksum 0xAA, not " +
           Hex(fileChecksum, 2));
    }
    uint8_t stored = in_.U8(at + kFfsState);
    uint8_t state = polarity_ ? static_cast<uint8_t>(~stored) : stored;
    if (state != kFileStateValid) {
      Fail(where + "state " + Hex(stored, 2) +
           " is not a complete, valid file under erase polarity " +
           (polarity_ ? "1 (0xF8)" : "0 (0x07)"));
    }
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
           Hex(stored, 2));
    Sections(at, size);
    return size;
  }

  // The sections of the file at `file`, each on a 4-byte boundary from the file's start.
  void Sections(uint64_t file, uint64_t size) {
    unsigned pe32 = 0, depex = 0, name = 0, version = 0;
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
      uint64_t body = file + at + kFfsSectionHeaderSize;
      uint64_t bodySize = length - kFfsSectionHeaderSize;
      switch (in_.U8(file + at + 3)) {
      case kSectionPe32:
        ++pe32;
        Pe32(body, bodySize);
        break;
      case kSectionDxeDepex:
        ++depex;
        Depex(body, bodySize);
        break;
      case kSectionUserInterface:
        ++name;
        Report("user interface \"" + Ucs2(body, bodySize, "user interface") + "\"");
        break;
      case kSectionVersion:
        ++version;
        Version(body, bodySize);
        break;
      default:
        Fail(where + "type " + Hex(in_.U8(file + at + 3), 2) + " is not expected in this driver");
      }
      // The next section starts at the next 4-byte boundary, where the dispatcher looks for it;
      // the bytes up to there are zero padding. A section packed right after an unaligned one
      // shows here as padding that is not zero.
      uint64_t next = AlignUp(at + length, kSectionAlignment);
      for (uint64_t i = at + length; i < next && i < size; ++i) {
        if (in_.U8(file + i) != 0) {
          return Fail("file offset " + Hex8(i) +
                      ": padding to the next 4-byte section boundary is not zero");
        }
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
    once(pe32, "PE32");
    once(depex, "DXE dependency");
    once(name, "user-interface");
    once(version, "version");
  }

  void Pe32(uint64_t at, uint64_t size) {
    if (size < 2 || in_.U16(at) != 0x5A4D) {
      return Fail("the PE32 section does not start with an MZ header");
    }
    std::string compared;
    if (options_.image != nullptr) {
      const std::vector<uint8_t> &image = *options_.image;
      uint64_t same = 0;
      while (same < size && same < image.size() && data_[at + same] == image[same]) {
        ++same;
      }
      if (same != size || same != image.size()) {
        return Fail("the PE32 section (" + std::to_string(size) +
                    " bytes) differs from the image (" + std::to_string(image.size()) +
                    " bytes) from image offset " + Hex8(same));
      }
      compared = ", equal to the image";
    }
    Report("PE32 " + std::to_string(size) + " bytes at " + Hex8(at) + compared);
    std::string failure;
    record_ = FindSettingsRecord(data_, at, at + size, failure);
    if (!failure.empty()) {
      return Fail("the PE32 section's " + failure);
    }
    Report(record_ ? "settings " + record_->Text() : "settings record: none");
  }

  // Walks the expression as the dispatcher evaluates it: a stack of booleans that ends with
  // exactly one value at END, the last byte.
  void Depex(uint64_t at, uint64_t size) {
    std::string text;
    unsigned depth = 0;
    for (uint64_t i = 0; i < size; ++i) {
      uint8_t op = in_.U8(at + i);
      std::string where = "dependency expression byte " + std::to_string(i) + ": ";
      auto need = [&](unsigned operands, const char *name) {
        if (depth < operands) {
          Fail(where + name + " needs " + std::to_string(operands) + " values, the stack has " +
               std::to_string(depth));
          return false;
        }
        text += std::string(text.empty() ? "" : " ") + name;
        return true;
      };
      switch (op) {
      case kDepexBefore:
      case kDepexAfter:
      case kDepexPush:
        if (size - i - 1 < kGuidSize) {
          return Fail(where + "a GUID operand runs past the section");
        }
        if (op != kDepexPush && (i != 0 || size != 1 + kGuidSize + 1)) {
          return Fail(where + "BEFORE and AFTER stand alone: the opcode, its GUID, END");
        }
        text += std::string(text.empty() ? "" : " ") +
                (op == kDepexPush     ? "PUSH "
                 : op == kDepexBefore ? "BEFORE "
                                      : "AFTER ") +
                GuidText(in_, at + i + 1) + GuidName(at + i + 1);
        i += kGuidSize;
        ++depth;
        break;
      case kDepexAnd:
      case kDepexOr:
        if (!need(2, op == kDepexAnd ? "AND" : "OR")) {
          return;
        }
        --depth;
        break;
      case kDepexNot:
        if (!need(1, "NOT")) {
          return;
        }
        break;
      case kDepexTrue:
      case kDepexFalse:
        need(0, op == kDepexTrue ? "TRUE" : "FALSE");
        ++depth;
        break;
      case kDepexSor:
        if (i != 0) {
          return Fail(where + "SOR only opens an expression");
        }
        need(0, "SOR");
        break;
      case kDepexEnd:
        if (i + 1 != size) {
          return Fail(where + "END is followed by " + std::to_string(size - i - 1) + " more bytes");
        }
        if (depth != 1) {
          return Fail(where + "END with " + std::to_string(depth) + " values, expected one");
        }
        Report("dependency " + text + " END");
        return;
      default:
        return Fail(where + "unknown opcode " + Hex(op, 2));
      }
    }
    Fail("the dependency expression has no END");
  }

  // " (NAME)" for a GUID that the driver looks up, installs or publishes, else nothing.
  std::string GuidName(uint64_t at) const {
    EFI_GUID guid = {in_.U32(at), in_.U16(at + 4), in_.U16(at + 6), {}};
    for (uint64_t i = 0; i < 8; ++i) {
      guid.Data4[i] = in_.U8(at + 8 + i);
    }
    static constexpr struct {
      const char *name;
      const EFI_GUID &guid;
    } known[] = {
        {"EFI_HARDWARE_INTERRUPT_PROTOCOL", EFI_HARDWARE_INTERRUPT_PROTOCOL_GUID},
        {"PLATFORM_INTERRUPT_PROTOCOL", PLATFORM_INTERRUPT_PROTOCOL_GUID},
        {"EFI_SERIAL_IO_PROTOCOL", EFI_SERIAL_IO_PROTOCOL_GUID},
        {"EFI_DEVICE_PATH_PROTOCOL", EFI_DEVICE_PATH_PROTOCOL_GUID},
        {"EFI_LOADED_IMAGE_PROTOCOL", EFI_LOADED_IMAGE_PROTOCOL_GUID},
        {"TRACE_BUFFER", TRACE_BUFFER_GUID},
        {"TRACE_CONTROL", TRACE_CONTROL_GUID},
    };
    for (const auto &k : known) {
      if (GuidEqual(guid, k.guid)) {
        return std::string(" (") + k.name + ")";
      }
    }
    return "";
  }

  void Version(uint64_t at, uint64_t size) {
    if (size < 2) {
      return Fail("the version section has no build number");
    }
    std::string text = Ucs2(at + 2, size - 2, "version");
    if (!options_.version.empty() && text != options_.version) {
      Fail("version \"" + text + "\", expected \"" + options_.version + "\"");
    }
    version_ = text;
    Report("version " + text + " (build " + std::to_string(in_.U16(at)) + ")");
  }

  // A NUL-terminated UCS-2 string that fills its section, shown with '?' for what is not ASCII.
  std::string Ucs2(uint64_t at, uint64_t size, const char *what) {
    std::string text;
    if (size < 2 || size % 2 != 0 || in_.U16(at + size - 2) != 0) {
      Fail(std::string("the ") + what + " section is not a NUL-terminated UCS-2 string");
      return text;
    }
    for (uint64_t i = 0; i + 2 < size; i += 2) {
      uint16_t c = in_.U16(at + i);
      if (c == 0) {
        Fail(std::string("the ") + what + " string has a NUL before its end");
        break;
      }
      text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return text;
  }

private:
  void Fail(std::string message) { result_.failures.push_back(std::move(message)); }
  void Report(std::string line) { result_.report.push_back(std::move(line)); }

  const std::vector<uint8_t> &data_;
  ByteReader in_;
  const VolumeOptions &options_;
  VolumeResult &result_;
  bool polarity_ = false; // Erased bytes read 0xFF and the file's state bits are inverted.
  unsigned named_ = 0;    // files checked as the driver
  // The image's settings record and the version section's string, compared once both are read.
  std::optional<SettingsRecord> record_;
  std::optional<std::string> version_;
};

} // namespace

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
