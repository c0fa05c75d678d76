// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image checks in order, the size budget and the checks of single header fields.
#include "ImageChecker.h"

namespace pecheck {
namespace {

// Cap on repeated per-item failures (uncovered words, bad entries) so output stays readable.
constexpr size_t kMaxItemFailures = 20;

} // namespace

const char *MachineName(uint16_t machine) {
  switch (machine) {
  case kMachineArmThumb:
    return "ARM Thumb-2";
  case kMachineArmNt:
    return "ARMNT";
  case 0x01C0:
    return "ARM";
  case 0x014C:
    return "i386";
  case 0x8664:
    return "x64";
  case 0xAA64:
    return "ARM64";
  default:
    return "unknown";
  }
}

const char *SubsystemName(uint16_t subsystem) {
  switch (subsystem) {
  case 10:
    return "EFI application";
  case 11:
    return "EFI boot service driver";
  case 12:
    return "EFI runtime driver";
  case 13:
    return "EFI ROM";
  default:
    return "not a UEFI subsystem";
  }
}

// Failures accumulate: the single-field checks report and let the run go on, while a false return
// from ParseHeaders or ParseSections ends it, as later steps build on what they parse. With
// headersOnly the size budget has still been checked.
void ImageChecker::Run() {
  CheckFileSize();
  if (!ParseHeaders() || options_.headersOnly)
    return;
  CheckMachine();
  CheckSubsystem();
  CheckImports();
  if (!ParseSections())
    return;
  CheckEntryPoint();
  CheckRelocations();
  // CheckFileSize calls Fail once when it sets overBudget, so one failure is allowed then and none
  // otherwise. This needs the failure list to be empty when Run starts, as it is in CheckImage.
  if (result_.failures.size() == (result_.overBudget ? 1u : 0u)) {
    BuildReport();
    ReportSettings();
  }
}

// Counts past the cap as well, so that ReportOmitted can tell how many were left out. The caller
// keeps one count per kind of item.
void ImageChecker::FailItem(size_t &count, std::string message) {
  if (++count <= kMaxItemFailures)
    Fail(std::move(message));
}

// To be called once the items are done, with the count FailItem advanced: 23 failures give 20
// messages and then "... and 3 more".
void ImageChecker::ReportOmitted(size_t count, const char *what) {
  if (count > kMaxItemFailures)
    Fail("... and " + std::to_string(count - kMaxItemFailures) + " more " + what);
}

// A budget of 0 means no limit, and a file exactly at the budget passes.
void ImageChecker::CheckFileSize() {
  if (options_.maxFileSize == 0 || in_.size() <= options_.maxFileSize)
    return;
  result_.overBudget = true;
  Fail("file is " + std::to_string(in_.size()) + " bytes, " +
       std::to_string(in_.size() - options_.maxFileSize) + " over the budget of " +
       std::to_string(options_.maxFileSize) + " bytes");
}

void ImageChecker::CheckMachine() {
  if (machine_ == kMachineArmThumb)
    return;
  std::string msg = "machine " + Hex4(machine_) + " (" + MachineName(machine_) +
                    "), expected 0x01C2 (ARM Thumb-2)";
  if (machine_ == kMachineArmNt)
    msg += "; run pe-check --fix on the linker output";
  Fail(msg);
}

void ImageChecker::CheckSubsystem() {
  if (subsystem_ != options_.subsystem) {
    Fail("subsystem " + std::to_string(subsystem_) + " (" + SubsystemName(subsystem_) +
         "), expected " + std::to_string(options_.subsystem) + " (" +
         SubsystemName(options_.subsystem) + ")");
  }
}

void ImageChecker::CheckImports() {
  static constexpr struct {
    uint32_t index;
    const char *name;
  } kImportDirs[] = {{kDirImport, "import directory (1)"},
                     {kDirIat, "import address table directory (12)"},
                     {kDirDelayImport, "delay import directory (13)"}};
  for (const auto &d : kImportDirs) {
    const DataDirectory &dir = dirs_[d.index];
    // Either field alone being nonzero counts as an import, so a size without an address fails
    // too.
    if (dir.rva != 0 || dir.size != 0) {
      Fail(std::string(d.name) + " is not empty (RVA " + Hex8(dir.rva) + ", size " +
           Hex8(dir.size) + "); a UEFI image cannot import anything");
    }
  }
}

Result CheckImage(std::vector<uint8_t> &image, const Options &options) {
  Result result;
  try {
    ImageChecker(image, options, result).Run();
  } catch (const ReadPastEnd &e) {
    // Failures recorded before the throw stay in the result, with the failed read added last.
    // Since the throw may come after part of the report was built, the count is tested again below
    // and the report dropped.
    result.failures.push_back(e.what());
  }
  // The report describes a well-formed image; an image over budget is still one.
  if (result.failures.size() > (result.overBudget ? 1u : 0u))
    result.report.clear();
  return result;
}

} // namespace pecheck
