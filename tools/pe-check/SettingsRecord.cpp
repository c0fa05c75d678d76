// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's settings record: found by its signature in an image's bytes, checked field by
// field, and compared with the settings that a version string names.
#include "LegacySerialDxe/SettingsRecord.h"
#include "ByteReader.h"
#include "PeCheck.h"

#include <cstddef>
#include <cstring>

namespace pecheck {
namespace {

// The layout as the driver declares it.
using Record = DRIVER_SETTINGS_RECORD<1>;
// A reference to the array, not a pointer, so sizeof kSignature stays 8 in the scan's bound and in
// memcmp.
constexpr const CHAR8 (&kSignature)[8] = DriverSettingsSignature;
// The settings start where the fixed fields end. Record is declared with one setting just to give
// offsets; the real number comes from the record's own count field.
constexpr uint64_t kHeaderSize = offsetof(Record, Settings);
constexpr uint64_t kSettingSize = sizeof(DRIVER_SETTING);
constexpr uint64_t kNameSize = sizeof(DRIVER_SETTING::Name);
constexpr uint64_t kSizeAt = offsetof(Record, Size), kCountAt = offsetof(Record, SettingCount);
constexpr uint64_t kMajorAt = offsetof(Record, VersionMajor);
constexpr uint64_t kMinorAt = offsetof(Record, VersionMinor);
constexpr uint64_t kPatchAt = offsetof(Record, VersionPatch);
constexpr uint64_t kReservedAt = offsetof(Record, Reserved);
constexpr uint64_t kValueAt = offsetof(DRIVER_SETTING, Value);

// Digits are excluded, which lets VersionDisagrees split a word such as port1 at its first digit.
bool IsNameChar(uint8_t c) {
  return c >= 'a' && c <= 'z';
}

// The record at `at`, or a failure.
std::optional<SettingsRecord> ReadRecord(const ByteReader &in, uint64_t at, uint64_t end,
                                         std::string &failure) {
  const std::string where = "settings record at " + Hex8(at) + ": ";
  // The subtraction cannot wrap: FindSettingsRecord calls this after checking that the signature
  // at this offset ends by end.
  if (end - at < kHeaderSize) {
    failure = where + "its header runs past the image";
    return std::nullopt;
  }
  uint16_t size = in.U16(at + kSizeAt), count = in.U16(at + kCountAt);
  // The size must match the count exactly, and the 64-bit sum cannot overflow with a 16-bit count.
  // Once this holds, every entry read below lies before end.
  if (size != kHeaderSize + count * kSettingSize || size > end - at) {
    failure = where + "size " + std::to_string(size) + " does not hold its " +
              std::to_string(count) + " settings within the image";
    return std::nullopt;
  }
  if (in.U16(at + kReservedAt) != 0) {
    failure = where + "the reserved field is not zero";
    return std::nullopt;
  }
  SettingsRecord record;
  record.offset = at;
  record.major = in.U16(at + kMajorAt);
  record.minor = in.U16(at + kMinorAt);
  record.patch = in.U16(at + kPatchAt);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t entry = at + kHeaderSize + i * kSettingSize;
    std::string name;
    uint64_t c = 0;
    for (; c < kNameSize && IsNameChar(in.U8(entry + c)); ++c) {
      name += static_cast<char>(in.U8(entry + c));
    }
    // A name needs a letter and at least one NUL, so one that fills the field is refused. The loop
    // then wants zeros up to the field's end: a, b, NUL, c fails at the c.
    bool padded = c > 0 && c < kNameSize;
    for (; padded && c < kNameSize; ++c) {
      padded = in.U8(entry + c) == 0;
    }
    if (!padded) {
      failure = where + "setting " + std::to_string(i + 1) +
                " has no name of 1 to 7 letters a-z padded with NULs";
      return std::nullopt;
    }
    // Find returns the first match, so a second entry of the same name would be hidden from it.
    if (record.Find(name) != nullptr) {
      failure = where + "setting " + name + " appears twice";
      return std::nullopt;
    }
    record.settings.push_back({name, in.U32(entry + kValueAt)});
  }
  return record;
}

} // namespace

std::string SettingsRecord::Version() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string SettingsRecord::Text() const {
  std::string text = "version " + Version() + ",";
  for (const auto &[name, value] : settings) {
    text += " " + name + "=" + std::to_string(value);
  }
  return text;
}

// The pointer is into settings, so it is valid only while the record lives and that vector is
// unchanged. Null means no such name.
const uint32_t *SettingsRecord::Find(const std::string &name) const {
  for (const auto &[key, value] : settings) {
    if (key == name) {
      return &value;
    }
  }
  return nullptr;
}

// The signature comparison reads data directly, so end must not exceed data.size().
std::optional<SettingsRecord> FindSettingsRecord(const std::vector<uint8_t> &data, uint64_t begin,
                                                 uint64_t end, std::string &failure) {
  failure.clear();
  ByteReader in(data);
  std::optional<SettingsRecord> found;
  for (uint64_t at = begin; at + sizeof kSignature <= end; at += 4) {
    if (std::memcmp(data.data() + at, kSignature, sizeof kSignature) != 0) {
      continue;
    }
    // Tested before the second record is parsed, so a second signature is refused even if what
    // follows it is malformed.
    if (found) {
      failure = "settings records at " + Hex8(found->offset - begin) + " and " + Hex8(at - begin) +
                ": an image holds one";
      return std::nullopt;
    }
    found = ReadRecord(in, at, end, failure);
    if (!found) {
      return std::nullopt;
    }
  }
  if (found) {
    // ReadRecord stores the position within data; callers get it relative to begin.
    found->offset -= begin;
  }
  return found;
}

std::string VersionDisagrees(const SettingsRecord &record, const std::string &version) {
  std::vector<std::string> words;
  // Runs of spaces yield no empty words. For "1.0.0 port1" the first space is at 5, the next word
  // starts at 6, and at ends as 12, past the size of 11.
  for (size_t at = 0; at < version.size();) {
    size_t space = version.find(' ', at);
    if (space == std::string::npos) {
      space = version.size();
    }
    if (space > at) {
      words.push_back(version.substr(at, space - at));
    }
    at = space + 1;
  }
  if (words.empty() || words[0] != record.Version()) {
    return "version \"" + version + "\" does not start with the settings record's " +
           record.Version();
  }
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string &word = words[i];
    size_t digits = word.find_first_of("0123456789");
    std::string name = word.substr(0, digits);
    const uint32_t *value = record.Find(name);
    if (digits == 0 || digits == std::string::npos || value == nullptr) {
      return "version \"" + version + "\": \"" + word + "\" names no setting of the record";
    }
    // Compared as text, so port01 disagrees with a value of 1. Settings that the version leaves
    // out are not reported.
    if (word.substr(digits) != std::to_string(*value)) {
      return "version \"" + version + "\" says " + word + ", the settings record " + name + "=" +
             std::to_string(*value);
    }
  }
  return {};
}

} // namespace pecheck
