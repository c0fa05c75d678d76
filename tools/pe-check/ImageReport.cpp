// SPDX-License-Identifier: BSD-2-Clause-Patent
// The report of a well-formed image: its headers, sections, relocations and settings record.
#include "ImageChecker.h"

#include <algorithm>
#include <optional>

namespace pecheck {

// Describes an image that has passed its checks, one line each for headers, entry point, file
// size, sections and relocations, out of members that the earlier checks filled in. FileLine and
// RelocationLine each return one line for BuildReport to place, so the order of the report is
// fixed here. CheckEntryPoint must have set entrySection_ before this runs, because it is
// dereferenced without a test. ReportSettings belongs after BuildReport: it appends the last line,
// or clears what was built and fails the image.
void ImageChecker::BuildReport() {
  auto &r = result_.report;
  std::string machine = "machine " + Hex4(machine_) + " (" + MachineName(machine_);
  if (result_.machineRewritten)
    machine += ", rewritten from " + Hex4(originalMachine_);
  r.push_back(machine + "), PE32, subsystem " + std::to_string(subsystem_) + " (" +
              SubsystemName(subsystem_) + "), image version " + std::to_string(majorVersion_) +
              "." + std::to_string(minorVersion_));
  r.push_back("entry " + Hex8(entry_) + " in " + entrySection_->name + " (Thumb)");
  r.push_back(FileLine());
  // Names are padded to the longest one so the columns line up: beside ".reloc", ".text" gets one
  // space. Since width is the maximum, the subtraction below cannot wrap.
  size_t width = 0;
  for (const Section &s : sections_)
    width = std::max(width, s.name.size());
  for (const Section &s : sections_) {
    r.push_back(s.name + std::string(width - s.name.size(), ' ') + "  raw " + Hex8(s.rawSize) +
                " virtual " + Hex8(s.virtualSize) + " " + s.Flags() + "  (" +
                std::to_string(s.rawSize) + " / " + std::to_string(s.virtualSize) + " bytes)");
  }
  r.push_back(RelocationLine());
  r.push_back("imports: none");
}

// The file's size against the budget, and the image's layout.
std::string ImageChecker::FileLine() const {
  std::string file = "file " + std::to_string(in_.size()) + " bytes";
  if (options_.maxFileSize != 0) {
    uint64_t budget = options_.maxFileSize;
    // The comparison picks the order of the unsigned subtraction, so neither branch wraps. Against
    // a budget of 1024, 1500 bytes gives "476 over" and exactly 1024 gives "0 left".
    file += " (budget " + std::to_string(budget) + ", " +
            (in_.size() <= budget ? std::to_string(budget - in_.size()) + " left"
                                  : std::to_string(in_.size() - budget) + " over") +
            ")";
  }
  return file + ", image " + std::to_string(sizeOfImage_) + " bytes at base " + Hex8(imageBase_) +
         ", headers " + std::to_string(sizeOfHeaders_) + " bytes, file alignment " +
         std::to_string(fileAlignment_) + ", section alignment " +
         std::to_string(sectionAlignment_);
}

std::string ImageChecker::RelocationLine() const {
  size_t highLow = 0, mov32 = 0;
  // Whatever is not HIGHLOW counts as ARM_MOV32, which holds because ParseRelocationBlock keeps
  // only these two types in relocs_.
  for (const Relocation &rel : relocs_)
    (rel.type == kRelHighLow ? highLow : mov32)++;
  std::string relocs = "base relocations: ";
  if (relocs_.empty()) {
    relocs += "none";
  } else {
    relocs += std::to_string(relocs_.size()) + " (HIGHLOW " + std::to_string(highLow) +
              ", ARM_MOV32 " + std::to_string(mov32) + ", plus " + std::to_string(padding_) +
              " padding)";
  }
  // absoluteWords_ counts covered and uncovered words alike; "all covered" is true because an
  // uncovered word is already a failure.
  return relocs + (absoluteWords_ == 0 ? ", no absolute words in data"
                                       : ", all " + std::to_string(absoluteWords_) +
                                             " absolute words in data covered");
}

// The driver's settings record, when the image has one: a malformed one fails the image.
void ImageChecker::ReportSettings() {
  std::string failure;
  std::optional<SettingsRecord> record = FindSettingsRecord(image_, 0, image_.size(), failure);
  // The failure text is tested first, since an empty record means either that there is none or
  // that it is malformed.
  if (!failure.empty()) {
    result_.report.clear();
    return Fail(failure);
  }
  result_.report.push_back(record ? "settings " + record->Text() : "settings record: none");
}

} // namespace pecheck
