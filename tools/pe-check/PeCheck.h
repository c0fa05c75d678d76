// SPDX-License-Identifier: BSD-2-Clause-Patent
// pe-check: validates (and optionally fixes) a PE32 image built for 32-bit ARM UEFI.
//
// The image checks (ImageChecker.h and its files), the volume checks (VolumeChecker.h and its
// files) and the command line (Cli.cpp) form a library; Main.cpp is the tool's main(). The tests
// link the library and call CheckImage(), CheckVolume() and RunCli() in-process.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pecheck {

// COFF machine types this tool cares about.
inline constexpr uint16_t kMachineArmThumb = 0x01C2; // What ARM UEFI firmware loads.
inline constexpr uint16_t kMachineArmNt = 0x01C4;    // What lld-link writes for /machine:arm.

inline constexpr uint16_t kSubsystemEfiApplication = 10;
inline constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;

// The driver's settings record (LegacySerialDxe/SettingsRecord.h): its version and settings.
struct SettingsRecord {
  uint64_t offset = 0; // from the start of the image
  uint16_t major = 0, minor = 0, patch = 0;
  std::vector<std::pair<std::string, uint32_t>> settings; // in the record's order

  std::string Version() const; // "1.0.0"
  std::string Text() const;    // "version 1.0.0, port=1 eoi=0 ..."
  const uint32_t *Find(const std::string &name) const;
};

// The one settings record in data[begin, end), an image's bytes, at a 4-byte boundary from
// begin; nullopt with `failure` empty when there is none, and with it set when the record is
// malformed or there are two.
std::optional<SettingsRecord> FindSettingsRecord(const std::vector<uint8_t> &data, uint64_t begin,
                                                 uint64_t end, std::string &failure);

// Where a version string ("1.0.0 port1 eoi0") disagrees with the record: its first word must be
// the record's version and each later word a setting's name and decimal value. Empty when it
// agrees.
std::string VersionDisagrees(const SettingsRecord &record, const std::string &version);

struct Options {
  bool fix = false; // Rewrite machine 0x01C4 to 0x01C2 in the buffer before checking.
  uint16_t subsystem = kSubsystemEfiBootServiceDriver;
  uint64_t maxFileSize = 0; // Largest acceptable file in bytes; 0 for no limit.
  // Read the headers (and with fix, rewrite the machine) but check nothing else: for an
  // unstripped copy, whose debug sections hold absolute addresses without relocations.
  bool headersOnly = false;
};

struct Result {
  bool ok() const { return failures.empty(); }

  bool machineRewritten = false;     // The buffer was changed by the machine fix.
  bool overBudget = false;           // The file is larger than options.maxFileSize.
  std::vector<std::string> failures; // One line each, without the "pe-check: IMAGE: " prefix.
  // Detail lines describing the image: filled when every structural check passes, so also for
  // an image whose only failure is the size budget.
  std::vector<std::string> report;
};

// Checks the image in `image`. With options.fix, the machine field may be rewritten in place.
// Never reads outside `image`; malformed input is reported as a failure.
Result CheckImage(std::vector<uint8_t> &image, const Options &options);

struct VolumeOptions {
  const std::vector<uint8_t> *image = nullptr; // When set, the PE32 section must equal it.
  std::string version;                         // When set, the version section must say it.
  // When set (as 8-4-4-4-12 hex), the volume is a platform's: any number of files of any type,
  // each walked for its size, checksums and state, and the one of this name checked as the
  // driver; an extended header is allowed.
  std::string file;
};

struct VolumeResult {
  bool ok() const { return failures.empty(); }

  std::vector<std::string> failures;
  std::vector<std::string> report; // What the volume or file holds, as far as it could be read.
};

// Checks a firmware volume in the FFS2 file system holding one driver file (or, with
// VolumeOptions::file, a platform's volume holding it among others), or (CheckFirmwareFile)
// that one firmware file alone, as written before a volume under erase polarity 1 inverts its
// state. Never reads outside `data`.
VolumeResult CheckVolume(const std::vector<uint8_t> &data, const VolumeOptions &options);
VolumeResult CheckFirmwareFile(const std::vector<uint8_t> &data, const VolumeOptions &options);

// Runs the command line, for an image or (--volume, --ffs) a firmware volume or file, with the
// options its usage lists (--help). Returns the exit status: 0 when the file passes (or for
// --help), 1 when a check fails or a file cannot be read/written, 2 on usage errors.
int RunCli(int argc, const char *const *argv, std::ostream &out, std::ostream &err);

} // namespace pecheck
