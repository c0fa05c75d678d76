// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image checker behind CheckImage(). Its parts are defined by concern: Checks.cpp runs them
// and holds the checks of single header fields, ImageHeaders.cpp reads the headers,
// ImageSections.cpp the section table and the entry point, ImageRelocations.cpp the base
// relocations, ImageReport.cpp the report of a well-formed image.
//
// Every read from the file goes through ByteReader, which bounds-checks it; structural problems
// are reported as failures before any dependent field is used.
#pragma once

#include "ByteReader.h"
#include "PeCheck.h"
#include "PeLayout.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pecheck {

const char *MachineName(uint16_t machine);
const char *SubsystemName(uint16_t subsystem);

class ImageChecker {
public:
  ImageChecker(std::vector<uint8_t> &image, const Options &options, Result &result)
      : image_(image), in_(image), options_(options), result_(result) {}

  void Run();

private:
  void Fail(std::string message) { result_.failures.push_back(std::move(message)); }
  // Reports an item-level failure, keeping at most kMaxItemFailures of one kind.
  void FailItem(size_t &count, std::string message);
  void ReportOmitted(size_t count, const char *what);

  void CheckFileSize();

  // Headers, in the order they depend on each other; each false when a later one cannot be read.
  bool ParseHeaders();
  bool ParsePeSignature();
  void ReadCoffHeader();
  bool ParseOptionalHeader();
  bool ParseDataDirectories();
  bool CheckHeaderLayout();
  std::string OtherKindHint() const;

  void CheckMachine();
  void CheckSubsystem();
  void CheckImports();

  bool ParseSections();
  Section ReadSection(uint64_t index);
  bool CheckSectionPlace(uint64_t index, const Section &s);
  bool CheckSectionsApart();
  const Section *SectionAt(uint64_t rva) const;
  void CheckEntryPoint();

  void CheckRelocations();
  void CheckAbsoluteWordsCovered(const DataDirectory &dir);
  bool ParseRelocationDirectory(const DataDirectory &dir);
  bool ParseRelocationBlock(uint64_t block, uint32_t page, uint32_t blockSize, size_t &badEntries);
  bool CheckRelocationsUnique();
  std::string CheckHighLowTarget(uint64_t target) const;
  std::string CheckMov32Target(uint64_t target) const;

  void BuildReport();
  std::string FileLine() const;
  std::string RelocationLine() const;
  void ReportSettings();

  std::vector<uint8_t> &image_;
  ByteReader in_;
  const Options &options_;
  Result &result_;

  uint64_t coff_ = 0, opt_ = 0, optSize_ = 0, sectionTable_ = 0;
  uint16_t machine_ = 0, originalMachine_ = 0, numberOfSections_ = 0, fileCharacteristics_ = 0;
  uint16_t magic_ = 0, subsystem_ = 0, majorVersion_ = 0, minorVersion_ = 0;
  uint32_t entry_ = 0, imageBase_ = 0, sectionAlignment_ = 0, fileAlignment_ = 0;
  uint32_t sizeOfImage_ = 0, sizeOfHeaders_ = 0;
  DataDirectory dirs_[kMaxDataDirectories] = {};
  std::vector<Section> sections_;
  const Section *entrySection_ = nullptr;
  std::vector<Relocation> relocs_; // Valid HIGHLOW and ARM_MOV32 entries.
  size_t padding_ = 0;
  size_t absoluteWords_ = 0;
};

} // namespace pecheck
