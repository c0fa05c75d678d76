// SPDX-License-Identifier: BSD-2-Clause-Patent
// The firmware volume and firmware file checker behind CheckVolume() and CheckFirmwareFile(). Its
// parts are defined by concern: FvChecks.cpp the volume (header, block map, the walk of its
// files), FvFile.cpp one file (header, checksums, state, the walk of its sections), FvSections.cpp
// the sections the driver's file holds (image, dependency expression, name, version).
#pragma once

#include "ByteReader.h"
#include "PeCheck.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pecheck {

// The GUID stored at `at`, as 8-4-4-4-12 upper-case hex.
std::string GuidText(const ByteReader &in, uint64_t at);

inline uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

class VolumeChecker {
public:
  VolumeChecker(const std::vector<uint8_t> &data, const VolumeOptions &options,
                VolumeResult &result)
      : data_(data), in_(data), options_(options), result_(result) {}

  void Volume();
  // Checks the file at `at`, with at most `room` bytes of it in the data; its size, or 0 when
  // it cannot be walked.
  uint64_t File(uint64_t at, uint64_t room);

private:
  // How many sections of each kind the driver's file holds.
  struct SectionCounts {
    unsigned pe32 = 0, depex = 0, name = 0, version = 0;
  };
  // A dependency expression as far as it is walked: its opcodes in words, the stack's depth.
  struct DepexStack {
    std::string text;
    unsigned depth = 0;
  };

  void Fail(std::string message) { result_.failures.push_back(std::move(message)); }
  void Report(std::string line) { result_.report.push_back(std::move(line)); }
  // A platform's volume: the named file is the driver, the others are only walked.
  bool Platform() const { return !options_.file.empty(); }
  // The offset of the first byte in [from, to) that is not `value`; `to` when there is none.
  uint64_t FirstOther(uint8_t value, uint64_t from, uint64_t to) const;

  bool Header();
  void HeaderChecksum();
  void ExtendedHeader();
  bool BlockMap(std::string &blocks);
  void Attributes(const std::string &blocks);
  void Files();

  void FileChecksums(uint64_t at, uint32_t size, const std::string &where);
  void FileState(uint64_t at, const std::string &where);
  void Sections(uint64_t file, uint64_t size);
  void Section(uint64_t at, uint32_t length, const std::string &where, SectionCounts &counts);

  void Pe32(uint64_t at, uint64_t size);
  void Depex(uint64_t at, uint64_t size);
  bool DepexGuidOperand(uint64_t at, uint64_t size, uint64_t i, const std::string &where,
                        DepexStack &stack);
  bool DepexOperands(unsigned operands, const char *name, const std::string &where,
                     DepexStack &stack);
  void DepexEnd(uint64_t i, uint64_t size, const std::string &where, const DepexStack &stack);
  std::string GuidName(uint64_t at) const;
  void Version(uint64_t at, uint64_t size);
  std::string Ucs2(uint64_t at, uint64_t size, const char *what);

  const std::vector<uint8_t> &data_;
  ByteReader in_;
  const VolumeOptions &options_;
  VolumeResult &result_;
  uint64_t length_ = 0;       // FvLength, the volume's size
  uint16_t headerLength_ = 0; // with the block map
  bool polarity_ = false;     // Erased bytes read 0xFF and the file's state bits are inverted.
  unsigned named_ = 0;        // files checked as the driver
  // The image's settings record and the version section's string, compared once both are read.
  std::optional<SettingsRecord> record_;
  std::optional<std::string> version_;
};

} // namespace pecheck
