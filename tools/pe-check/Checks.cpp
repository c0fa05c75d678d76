// SPDX-License-Identifier: BSD-2-Clause-Patent
// The image checks: every read from the file goes through ByteReader, which bounds-checks it;
// structural problems are reported as failures before any dependent field is used.
#include "ByteReader.h"
#include "FvLayout.h"
#include "PeCheck.h"
#include "PeLayout.h"

#include <algorithm>
#include <optional>

namespace pecheck {
namespace {

// Cap on repeated per-item failures (uncovered words, bad entries) so output stays readable.
constexpr size_t kMaxItemFailures = 20;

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

class Checker {
public:
  Checker(std::vector<uint8_t> &image, const Options &options, Result &result)
      : image_(image), in_(image), options_(options), result_(result) {}

  void Run() {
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
    if (result_.failures.size() == (result_.overBudget ? 1u : 0u)) {
      BuildReport();
      ReportSettings();
    }
  }

private:
  void Fail(std::string message) { result_.failures.push_back(std::move(message)); }

  // Reports an item-level failure, keeping at most kMaxItemFailures of one kind.
  void FailItem(size_t &count, std::string message) {
    if (++count <= kMaxItemFailures)
      Fail(std::move(message));
  }
  void ReportOmitted(size_t count, const char *what) {
    if (count > kMaxItemFailures)
      Fail("... and " + std::to_string(count - kMaxItemFailures) + " more " + what);
  }

  // ---- Size budget ----

  void CheckFileSize() {
    if (options_.maxFileSize == 0 || in_.size() <= options_.maxFileSize)
      return;
    result_.overBudget = true;
    Fail("file is " + std::to_string(in_.size()) + " bytes, " +
         std::to_string(in_.size() - options_.maxFileSize) + " over the budget of " +
         std::to_string(options_.maxFileSize) + " bytes");
  }

  // ---- Headers ----

  bool ParseHeaders() {
    if (!in_.Has(0, kDosHeaderSize)) {
      Fail("file is " + std::to_string(in_.size()) + " bytes, too small for a DOS (MZ) header");
      return false;
    }
    if (uint16_t magic = in_.U16(0); magic != kDosMagic) {
      Fail("no MZ signature at offset 0 (found " + Hex4(magic) + ")" + OtherKindHint());
      return false;
    }
    uint64_t peOffset = in_.U32(kDosLfanewOffset);
    if (!in_.Has(peOffset, kPeSignatureSize + kCoffHeaderSize)) {
      Fail("PE header offset " + Hex8(peOffset) +
           " from the DOS header is past the end of the file");
      return false;
    }
    if (uint32_t sig = in_.U32(peOffset); sig != kPeSignature) {
      Fail("no PE signature at offset " + Hex8(peOffset) + " (found " + Hex8(sig) + ")");
      return false;
    }
    coff_ = peOffset + kPeSignatureSize;
    machine_ = in_.U16(coff_ + kCoffMachine);
    originalMachine_ = machine_;
    numberOfSections_ = in_.U16(coff_ + kCoffNumberOfSections);
    uint64_t optSize = in_.U16(coff_ + kCoffSizeOfOptionalHeader);
    fileCharacteristics_ = in_.U16(coff_ + kCoffCharacteristics);
    opt_ = coff_ + kCoffHeaderSize;

    // Apply the machine fix as soon as the field is known, so a failing image is still reported
    // with the machine it would have had.
    if (options_.fix && machine_ == kMachineArmNt) {
      image_[coff_ + kCoffMachine] = kMachineArmThumb & 0xFF;
      image_[coff_ + kCoffMachine + 1] = kMachineArmThumb >> 8;
      machine_ = kMachineArmThumb;
      result_.machineRewritten = true;
    }

    if (optSize < 2 || !in_.Has(opt_, optSize)) {
      Fail("optional header (" + std::to_string(optSize) + " bytes at offset " + Hex8(opt_) +
           ") is missing or extends past the end of the file");
      return false;
    }
    magic_ = in_.U16(opt_ + kOptMagic);
    if (magic_ == kPe32PlusMagic) {
      Fail("optional header magic 0x020B is PE32+ (64-bit); expected 0x010B (PE32)");
      return false;
    }
    if (magic_ != kPe32Magic) {
      Fail("optional header magic " + Hex4(magic_) + " is not PE32 (expected 0x010B)");
      return false;
    }
    if (optSize < kOptDataDirectories) {
      Fail("optional header is " + std::to_string(optSize) + " bytes, too small for PE32 (needs " +
           std::to_string(kOptDataDirectories) + ")");
      return false;
    }
    entry_ = in_.U32(opt_ + kOptAddressOfEntryPoint);
    imageBase_ = in_.U32(opt_ + kOptImageBase);
    sectionAlignment_ = in_.U32(opt_ + kOptSectionAlignment);
    fileAlignment_ = in_.U32(opt_ + kOptFileAlignment);
    sizeOfImage_ = in_.U32(opt_ + kOptSizeOfImage);
    sizeOfHeaders_ = in_.U32(opt_ + kOptSizeOfHeaders);
    subsystem_ = in_.U16(opt_ + kOptSubsystem);
    majorVersion_ = in_.U16(opt_ + kOptMajorImageVersion);
    minorVersion_ = in_.U16(opt_ + kOptMinorImageVersion);

    uint64_t numDirs = in_.U32(opt_ + kOptNumberOfRvaAndSizes);
    uint64_t roomForDirs = (optSize - kOptDataDirectories) / kDataDirectorySize;
    if (numDirs > roomForDirs) {
      Fail("optional header declares " + std::to_string(numDirs) +
           " data directories but only has room for " + std::to_string(roomForDirs));
      return false;
    }
    // Directories past NumberOfRvaAndSizes are absent, which reads the same as empty.
    for (uint32_t i = 0; i < std::min<uint64_t>(numDirs, kMaxDataDirectories); ++i) {
      uint64_t at = opt_ + kOptDataDirectories + i * kDataDirectorySize;
      dirs_[i] = {in_.U32(at), in_.U32(at + 4)};
    }
    sectionTable_ = opt_ + optSize;

    bool ok = true;
    if (numberOfSections_ == 0) {
      Fail("image has no sections");
      ok = false;
    } else if (!in_.Has(sectionTable_, numberOfSections_ * kSectionHeaderSize)) {
      Fail("section table (" + std::to_string(numberOfSections_) + " entries at offset " +
           Hex8(sectionTable_) + ") extends past the end of the file");
      ok = false;
    }
    if (!(fileCharacteristics_ & kFileExecutableImage))
      Fail("COFF characteristics " + Hex4(fileCharacteristics_) +
           " do not mark the file as an executable image (0x0002)");
    if (!IsPowerOfTwo(fileAlignment_) || !IsPowerOfTwo(sectionAlignment_) ||
        fileAlignment_ > sectionAlignment_) {
      Fail("file alignment " + std::to_string(fileAlignment_) + " / section alignment " +
           std::to_string(sectionAlignment_) +
           " must be powers of two with file alignment <= section alignment");
    }
    if (sizeOfHeaders_ > in_.size()) {
      Fail("SizeOfHeaders " + Hex8(sizeOfHeaders_) + " is larger than the file (" +
           std::to_string(in_.size()) + " bytes)");
    }
    return ok;
  }

  // What the file looks like when it is a volume or firmware file, not an image.
  std::string OtherKindHint() const {
    if (in_.Has(kFvSignature, 4) && in_.U32(kFvSignature) == kFvSignatureValue)
      return "; it has a firmware volume's _FVH signature: check it with --volume";
    if (in_.Has(0, kFfsHeaderSize) && in_.U8(kFfsType) == kFileTypeDriver &&
        in_.U24(kFfsSize) == in_.size())
      return "; it is a driver file of the size its header says: check it with --ffs";
    return "";
  }

  static bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

  void CheckMachine() {
    if (machine_ == kMachineArmThumb)
      return;
    std::string msg = "machine " + Hex4(machine_) + " (" + MachineName(machine_) +
                      "), expected 0x01C2 (ARM Thumb-2)";
    if (machine_ == kMachineArmNt)
      msg += "; run pe-check --fix on the linker output";
    Fail(msg);
  }

  void CheckSubsystem() {
    if (subsystem_ != options_.subsystem) {
      Fail("subsystem " + std::to_string(subsystem_) + " (" + SubsystemName(subsystem_) +
           "), expected " + std::to_string(options_.subsystem) + " (" +
           SubsystemName(options_.subsystem) + ")");
    }
  }

  void CheckImports() {
    static constexpr struct {
      uint32_t index;
      const char *name;
    } kImportDirs[] = {{kDirImport, "import directory (1)"},
                       {kDirIat, "import address table directory (12)"},
                       {kDirDelayImport, "delay import directory (13)"}};
    for (const auto &d : kImportDirs) {
      const DataDirectory &dir = dirs_[d.index];
      if (dir.rva != 0 || dir.size != 0) {
        Fail(std::string(d.name) + " is not empty (RVA " + Hex8(dir.rva) + ", size " +
             Hex8(dir.size) + "); a UEFI image cannot import anything");
      }
    }
  }

  // ---- Sections ----

  bool ParseSections() {
    bool ok = true;
    for (uint64_t i = 0; i < numberOfSections_; ++i) {
      uint64_t at = sectionTable_ + i * kSectionHeaderSize;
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

      std::string label = "section " + std::to_string(i + 1) + " '" + s.name + "'";
      if (s.rawSize != 0 && !in_.Has(s.rawPointer, s.rawSize)) {
        Fail(label + " raw data (" + std::to_string(s.rawSize) + " bytes at offset " +
             Hex8(s.rawPointer) + ") extends past the end of the file (" +
             std::to_string(in_.size()) + " bytes)");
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
      sections_.push_back(std::move(s));
    }
    // Overlapping sections would make RVA lookups ambiguous.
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

  const Section *SectionAt(uint64_t rva) const {
    for (const Section &s : sections_) {
      if (s.ContainsRva(rva))
        return &s;
    }
    return nullptr;
  }

  // ---- Entry point ----

  void CheckEntryPoint() {
    uint32_t code = entry_ & ~1u;
    const Section *s = SectionAt(code);
    if (s == nullptr) {
      Fail("entry point RVA " + Hex8(entry_) + " is not inside any section");
    } else if (!s->Executable()) {
      Fail("entry point RVA " + Hex8(entry_) + " is in section '" + s->name +
           "', which is not executable (no MEM_EXECUTE or CNT_CODE)");
    } else if (!s->HasFileData(code, 2)) {
      Fail("entry point RVA " + Hex8(entry_) + " is past the file data of section '" + s->name +
           "'");
    } else {
      entrySection_ = s;
    }
    if ((entry_ & 1u) == 0) {
      Fail("entry point RVA " + Hex8(entry_) +
           " does not have the Thumb bit (bit 0) set; the firmware would branch to it in ARM "
           "state");
    }
  }

  // ---- Base relocations ----

  void CheckRelocations() {
    if (fileCharacteristics_ & kFileRelocsStripped) {
      Fail("COFF characteristics " + Hex4(fileCharacteristics_) +
           " have IMAGE_FILE_RELOCS_STRIPPED (0x0001) set; the image cannot be loaded at another "
           "address");
    }
    const DataDirectory &dir = dirs_[kDirBaseReloc];
    if (dir.size != 0 && !ParseRelocationDirectory(dir))
      return; // The directory is malformed; coverage results would be meaningless.

    std::vector<uint32_t> highLow;
    for (const Relocation &r : relocs_) {
      if (r.type == kRelHighLow)
        highLow.push_back(r.rva);
    }
    std::sort(highLow.begin(), highLow.end());

    size_t uncovered = 0;
    uint64_t imageEnd = uint64_t{imageBase_} + sizeOfImage_;
    for (const Section &s : sections_) {
      if (s.Executable() || s.rawSize == 0)
        continue;
      uint64_t scanEnd = uint64_t{s.virtualAddress} + std::min<uint64_t>(s.rawSize, s.LoadedSize());
      for (uint64_t rva = (uint64_t{s.virtualAddress} + 3) & ~uint64_t{3}; rva + 4 <= scanEnd;
           rva += 4) {
        if (dir.size != 0 && rva >= dir.rva && rva < uint64_t{dir.rva} + dir.size)
          continue; // Relocation entries themselves are not addresses.
        uint32_t value = in_.U32(s.FileOffset(rva));
        if (value < imageBase_ || value >= imageEnd)
          continue;
        ++absoluteWords_;
        if (std::binary_search(highLow.begin(), highLow.end(), static_cast<uint32_t>(rva)))
          continue;
        FailItem(uncovered, "word " + Hex8(value) + " at RVA " + Hex8(rva) + " in '" + s.name +
                                "' is an address inside the image but has no HIGHLOW relocation");
      }
    }
    ReportOmitted(uncovered, "uncovered absolute words");
    if (absoluteWords_ != 0 && dir.size == 0) {
      Fail("data holds " + std::to_string(absoluteWords_) +
           " absolute addresses into the image but there is no base relocation directory at all "
           "(data directory 5 is empty)");
    }
  }

  bool ParseRelocationDirectory(const DataDirectory &dir) {
    const Section *home = SectionAt(dir.rva);
    if (home == nullptr || !home->HasFileData(dir.rva, dir.size)) {
      Fail("base relocation directory (RVA " + Hex8(dir.rva) + ", size " + Hex8(dir.size) +
           ") is not inside the file data of a single section");
      return false;
    }
    uint64_t base = home->FileOffset(dir.rva);
    size_t badEntries = 0;
    bool ok = true;
    for (uint64_t pos = 0; pos < dir.size;) {
      std::string where = "base relocation block at directory offset " + Hex8(pos);
      if (dir.size - pos < kRelocBlockHeaderSize) {
        Fail(where + ": " + std::to_string(dir.size - pos) +
             " trailing bytes, too short for a block header");
        return false;
      }
      uint32_t page = in_.U32(base + pos);
      uint32_t blockSize = in_.U32(base + pos + 4);
      if (blockSize < kRelocBlockHeaderSize || blockSize % 4 != 0 || blockSize > dir.size - pos) {
        Fail(where + " (page RVA " + Hex8(page) + ") has size " + Hex8(blockSize) +
             "; it must be a multiple of 4, at least 8, and end within the directory (" +
             Hex8(dir.size - pos) + " bytes left)");
        return false;
      }
      for (uint64_t e = kRelocBlockHeaderSize; e < blockSize; e += 2) {
        uint16_t entry = in_.U16(base + pos + e);
        unsigned type = entry >> 12;
        uint64_t target = uint64_t{page} + (entry & 0xFFF);
        if (type == kRelAbsolute) {
          ++padding_;
          continue;
        }
        std::string problem;
        if (type == kRelHighLow) {
          problem = CheckHighLowTarget(target);
        } else if (type == kRelThumbMov32) {
          problem = CheckMov32Target(target);
        } else {
          problem = "has type " + std::to_string(type) +
                    "; only ABSOLUTE (0), HIGHLOW (3) and ARM_MOV32 (7) are allowed";
        }
        if (!problem.empty()) {
          FailItem(badEntries, "base relocation at RVA " + Hex8(target) + " " + problem);
          ok = false;
          continue;
        }
        relocs_.push_back({static_cast<uint32_t>(target), type});
      }
      pos += blockSize;
    }
    ReportOmitted(badEntries, "bad base relocations");

    // A target fixed up twice gets the load delta added twice.
    std::vector<uint32_t> rvas;
    for (const Relocation &r : relocs_)
      rvas.push_back(r.rva);
    std::sort(rvas.begin(), rvas.end());
    size_t duplicates = 0;
    for (size_t i = 1; i < rvas.size(); ++i) {
      if (rvas[i] == rvas[i - 1]) {
        FailItem(duplicates, "RVA " + Hex8(rvas[i]) + " has more than one base relocation");
        ok = false;
      }
    }
    ReportOmitted(duplicates, "duplicate base relocations");
    return ok;
  }

  std::string CheckHighLowTarget(uint64_t target) const {
    const Section *s = SectionAt(target);
    if (s == nullptr || !s->HasFileData(target, 4))
      return "(HIGHLOW) does not point at 4 bytes of section file data";
    return {};
  }

  // Checks that an ARM_MOV32 target is a Thumb-2 MOVW/MOVT pair on one register that loads an
  // address inside the image.
  std::string CheckMov32Target(uint64_t target) const {
    const Section *s = SectionAt(target);
    if (s == nullptr || !s->HasFileData(target, 8))
      return "(ARM_MOV32) does not point at 8 bytes of section file data";
    if (!s->Executable())
      return "(ARM_MOV32) is in non-executable section '" + s->name + "'";
    uint64_t at = s->FileOffset(target);
    uint16_t movw1 = in_.U16(at), movw2 = in_.U16(at + 2);
    uint16_t movt1 = in_.U16(at + 4), movt2 = in_.U16(at + 6);
    // MOVW (T3): 11110 i 10 0100 imm4 | 0 imm3 Rd imm8; MOVT (T1) has 1100 instead of 0100.
    bool isMovw = (movw1 & 0xFBF0) == 0xF240 && (movw2 & 0x8000) == 0;
    bool isMovt = (movt1 & 0xFBF0) == 0xF2C0 && (movt2 & 0x8000) == 0;
    if (!isMovw || !isMovt || ((movw2 >> 8) & 0xF) != ((movt2 >> 8) & 0xF))
      return "(ARM_MOV32) does not point at a Thumb MOVW/MOVT pair on one register";
    auto imm16 = [](uint16_t hw1, uint16_t hw2) {
      return static_cast<uint32_t>((hw1 & 0xF) << 12 | ((hw1 >> 10) & 1) << 11 |
                                   ((hw2 >> 12) & 7) << 8 | (hw2 & 0xFF));
    };
    uint32_t value = imm16(movt1, movt2) << 16 | imm16(movw1, movw2);
    // One past the end is allowed: code may form the end address of the last object.
    if (value < imageBase_ || value > uint64_t{imageBase_} + sizeOfImage_)
      return "(ARM_MOV32) loads " + Hex8(value) + ", which is outside the image";
    return {};
  }

  // ---- Report ----

  void BuildReport() {
    auto &r = result_.report;
    std::string machine = "machine " + Hex4(machine_) + " (" + MachineName(machine_);
    if (result_.machineRewritten)
      machine += ", rewritten from " + Hex4(originalMachine_);
    r.push_back(machine + "), PE32, subsystem " + std::to_string(subsystem_) + " (" +
                SubsystemName(subsystem_) + "), image version " + std::to_string(majorVersion_) +
                "." + std::to_string(minorVersion_));
    r.push_back("entry " + Hex8(entry_) + " in " + entrySection_->name + " (Thumb)");
    std::string file = "file " + std::to_string(in_.size()) + " bytes";
    if (options_.maxFileSize != 0) {
      uint64_t budget = options_.maxFileSize;
      file += " (budget " + std::to_string(budget) + ", " +
              (in_.size() <= budget ? std::to_string(budget - in_.size()) + " left"
                                    : std::to_string(in_.size() - budget) + " over") +
              ")";
    }
    r.push_back(file + ", image " + std::to_string(sizeOfImage_) + " bytes at base " +
                Hex8(imageBase_) + ", headers " + std::to_string(sizeOfHeaders_) +
                " bytes, file alignment " + std::to_string(fileAlignment_) +
                ", section alignment " + std::to_string(sectionAlignment_));
    size_t width = 0;
    for (const Section &s : sections_)
      width = std::max(width, s.name.size());
    for (const Section &s : sections_) {
      r.push_back(s.name + std::string(width - s.name.size(), ' ') + "  raw " + Hex8(s.rawSize) +
                  " virtual " + Hex8(s.virtualSize) + " " + s.Flags() + "  (" +
                  std::to_string(s.rawSize) + " / " + std::to_string(s.virtualSize) + " bytes)");
    }
    size_t highLow = 0, mov32 = 0;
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
    relocs += absoluteWords_ == 0
                  ? ", no absolute words in data"
                  : ", all " + std::to_string(absoluteWords_) + " absolute words in data covered";
    r.push_back(relocs);
    r.push_back("imports: none");
  }

  // The driver's settings record, when the image has one: a malformed one fails the image.
  void ReportSettings() {
    std::string failure;
    std::optional<SettingsRecord> record = FindSettingsRecord(image_, 0, image_.size(), failure);
    if (!failure.empty()) {
      result_.report.clear();
      return Fail(failure);
    }
    result_.report.push_back(record ? "settings " + record->Text() : "settings record: none");
  }

  std::vector<uint8_t> &image_;
  ByteReader in_;
  const Options &options_;
  Result &result_;

  uint64_t coff_ = 0, opt_ = 0, sectionTable_ = 0;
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

} // namespace

Result CheckImage(std::vector<uint8_t> &image, const Options &options) {
  Result result;
  try {
    Checker(image, options, result).Run();
  } catch (const ReadPastEnd &e) {
    result.failures.push_back(e.what());
  }
  // The report describes a well-formed image; an image over budget is still one.
  if (result.failures.size() > (result.overBudget ? 1u : 0u))
    result.report.clear();
  return result;
}

} // namespace pecheck
