// SPDX-License-Identifier: BSD-2-Clause-Patent
// The headers: DOS header and PE signature, COFF header (where --fix sets the machine), the PE32
// optional header and its data directories, then where they place the section table.
#include "FvLayout.h"
#include "ImageChecker.h"

#include <algorithm>

namespace pecheck {
namespace {

bool IsPowerOfTwo(uint32_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

bool ImageChecker::ParseHeaders() {
  if (!ParsePeSignature())
    return false;
  ReadCoffHeader();
  return ParseOptionalHeader() && ParseDataDirectories() && CheckHeaderLayout();
}

// The DOS header's MZ and the PE signature at the offset it gives.
bool ImageChecker::ParsePeSignature() {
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
    Fail("PE header offset " + Hex8(peOffset) + " from the DOS header is past the end of the file");
    return false;
  }
  if (uint32_t sig = in_.U32(peOffset); sig != kPeSignature) {
    Fail("no PE signature at offset " + Hex8(peOffset) + " (found " + Hex8(sig) + ")");
    return false;
  }
  coff_ = peOffset + kPeSignatureSize;
  return true;
}

// What the file looks like when it is a volume or firmware file, not an image.
std::string ImageChecker::OtherKindHint() const {
  if (in_.Has(kFvSignature, 4) && in_.U32(kFvSignature) == kFvSignatureValue)
    return "; it has a firmware volume's _FVH signature: check it with --volume";
  if (in_.Has(0, kFfsHeaderSize) && in_.U8(kFfsType) == kFileTypeDriver &&
      in_.U24(kFfsSize) == in_.size())
    return "; it is a driver file of the size its header says: check it with --ffs";
  return "";
}

// The COFF header, which ParsePeSignature has found whole in the file.
void ImageChecker::ReadCoffHeader() {
  machine_ = in_.U16(coff_ + kCoffMachine);
  originalMachine_ = machine_;
  numberOfSections_ = in_.U16(coff_ + kCoffNumberOfSections);
  optSize_ = in_.U16(coff_ + kCoffSizeOfOptionalHeader);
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
}

bool ImageChecker::ParseOptionalHeader() {
  if (optSize_ < 2 || !in_.Has(opt_, optSize_)) {
    Fail("optional header (" + std::to_string(optSize_) + " bytes at offset " + Hex8(opt_) +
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
  if (optSize_ < kOptDataDirectories) {
    Fail("optional header is " + std::to_string(optSize_) + " bytes, too small for PE32 (needs " +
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
  return true;
}

bool ImageChecker::ParseDataDirectories() {
  uint64_t numDirs = in_.U32(opt_ + kOptNumberOfRvaAndSizes);
  uint64_t roomForDirs = (optSize_ - kOptDataDirectories) / kDataDirectorySize;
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
  sectionTable_ = opt_ + optSize_;
  return true;
}

// The section table in the file, and the header fields the sections are laid out by; false only
// when the section table cannot be read.
bool ImageChecker::CheckHeaderLayout() {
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

} // namespace pecheck
