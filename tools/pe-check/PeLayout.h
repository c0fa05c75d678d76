// SPDX-License-Identifier: BSD-2-Clause-Patent
// PE/COFF layout: the header, section and relocation field offsets and values that the checks
// read, and the parsed form of the headers.
#pragma once

#include <cstdint>
#include <string>

namespace pecheck {

constexpr uint16_t kDosMagic = 0x5A4D;        // "MZ"
constexpr uint32_t kPeSignature = 0x00004550; // "PE\0\0"
constexpr uint64_t kDosHeaderSize = 64;
constexpr uint64_t kDosLfanewOffset = 0x3C;
constexpr uint64_t kPeSignatureSize = 4;
constexpr uint64_t kCoffHeaderSize = 20;
constexpr uint64_t kSectionHeaderSize = 40;

// COFF file header field offsets (relative to the COFF header).
constexpr uint64_t kCoffMachine = 0;
constexpr uint64_t kCoffNumberOfSections = 2;
constexpr uint64_t kCoffSizeOfOptionalHeader = 16;
constexpr uint64_t kCoffCharacteristics = 18;

constexpr uint16_t kFileRelocsStripped = 0x0001;
constexpr uint16_t kFileExecutableImage = 0x0002;

constexpr uint16_t kPe32Magic = 0x010B;
constexpr uint16_t kPe32PlusMagic = 0x020B;

// PE32 optional header field offsets (relative to the optional header).
constexpr uint64_t kOptMagic = 0;
constexpr uint64_t kOptAddressOfEntryPoint = 16;
constexpr uint64_t kOptImageBase = 28;
constexpr uint64_t kOptSectionAlignment = 32;
constexpr uint64_t kOptFileAlignment = 36;
constexpr uint64_t kOptMajorImageVersion = 44;
constexpr uint64_t kOptMinorImageVersion = 46;
constexpr uint64_t kOptSizeOfImage = 56;
constexpr uint64_t kOptSizeOfHeaders = 60;
constexpr uint64_t kOptSubsystem = 68;
constexpr uint64_t kOptNumberOfRvaAndSizes = 92;
constexpr uint64_t kOptDataDirectories = 96; // Fixed PE32 fields end here.
constexpr uint64_t kDataDirectorySize = 8;
constexpr uint32_t kMaxDataDirectories = 16;

constexpr uint32_t kDirImport = 1;
constexpr uint32_t kDirBaseReloc = 5;
constexpr uint32_t kDirIat = 12;
constexpr uint32_t kDirDelayImport = 13;

// Section header field offsets (relative to the section header).
constexpr uint64_t kSecName = 0;
constexpr uint64_t kSecVirtualSize = 8;
constexpr uint64_t kSecVirtualAddress = 12;
constexpr uint64_t kSecSizeOfRawData = 16;
constexpr uint64_t kSecPointerToRawData = 20;
constexpr uint64_t kSecCharacteristics = 36;

constexpr uint32_t kScnCntCode = 0x00000020;
constexpr uint32_t kScnMemExecute = 0x20000000;
constexpr uint32_t kScnMemRead = 0x40000000;
constexpr uint32_t kScnMemWrite = 0x80000000;

constexpr uint64_t kRelocBlockHeaderSize = 8;
constexpr unsigned kRelAbsolute = 0;
constexpr unsigned kRelHighLow = 3;
constexpr unsigned kRelThumbMov32 = 7;

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct Section {
  std::string name;
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawPointer = 0;
  uint32_t characteristics = 0;

  // Bytes the loader maps for this section (VirtualSize, or SizeOfRawData if that is zero).
  uint64_t LoadedSize() const { return virtualSize != 0 ? virtualSize : rawSize; }
  bool Executable() const { return (characteristics & (kScnMemExecute | kScnCntCode)) != 0; }
  bool ContainsRva(uint64_t rva) const {
    return rva >= virtualAddress && rva - virtualAddress < LoadedSize();
  }
  // True if [rva, rva + length) is backed by this section's file data.
  bool HasFileData(uint64_t rva, uint64_t length) const {
    return rva >= virtualAddress && rva - virtualAddress <= rawSize &&
           length <= rawSize - (rva - virtualAddress) &&
           rva - virtualAddress + length <= LoadedSize();
  }
  uint64_t FileOffset(uint64_t rva) const { return rawPointer + (rva - virtualAddress); }
  std::string Flags() const {
    std::string flags = "---";
    if (characteristics & kScnMemRead)
      flags[0] = 'r';
    if (characteristics & kScnMemWrite)
      flags[1] = 'w';
    if (characteristics & kScnMemExecute)
      flags[2] = 'x';
    return flags;
  }
};

struct Relocation {
  uint32_t rva;
  unsigned type;
};

} // namespace pecheck
