// SPDX-License-Identifier: BSD-2-Clause-Patent
// Tests for the firmware volume and file checks over a volume that fv-pack made of the tiny ARM
// image, and mutated copies of it. A mutation that should show one fault restores every checksum
// around it, so that the fault under test is the only one.
#include "PeCheck.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace pecheck::testdata;

// Reads three bytes, low byte first, as the size fields of files and sections are stored: 24 01 00
// gives 0x124. Being at() accesses, a position past the end throws instead of reading stray
// memory.
uint32_t Get24(const Bytes &b, size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16;
}

// Where the test's own walk of the packed volume finds things.
struct PLACES {
  size_t File;  // the firmware file's header
  size_t Size;  // its size
  size_t Depex; // the dependency section's body
  size_t DepexSize;
  size_t NameEnd; // the byte after the user-interface section
};

// Walks the sections of the first file by their own size fields. It checks nothing, so the volume
// must have sound header, file and section sizes; where a size leads past the data, at() throws.
PLACES Find(const Bytes &v) {
  // Zeroed first, so a section that the walk does not meet leaves its fields at 0.
  // RefusesEachFaultOfTheVolume relies on this when it asserts DepexSize before using Depex.
  PLACES p{};
  p.File = v.at(48) | v.at(49) << 8; // header length; the one file follows at once
  p.Size = Get24(v, p.File + 20);
  // A section starts with a 3-byte size, which counts its own 4-byte header, and a type byte. The
  // next one starts at the following multiple of 4: a 14-byte section at 200 ends at 214, and (214
  // + 3) & ~3 gives 216.
  for (size_t at = p.File + 24; at < p.File + p.Size; at = (at + Get24(v, at) + 3) & ~size_t{3}) {
    if (v.at(at + 3) == 0x13) {
      p.Depex = at + 4;
      p.DepexSize = Get24(v, at) - 4;
    }
    if (v.at(at + 3) == 0x15) {
      // Left unrounded on purpose of the padding case: after a 14-byte section this is the first
      // of two padding bytes, the one that case overwrites.
      p.NameEnd = at + Get24(v, at);
    }
  }
  return p;
}

// The volume header's 16-bit sum and the file's two 8-bit sums made right again.
void Rechecksum(Bytes &v) {
  // The places are looked up again after the mutation, but just File and Size matter here. The
  // file's size must still fit the volume, or the sums below run past the end and throw.
  PLACES p = Find(v);
  uint16_t length = static_cast<uint16_t>(v.at(48) | v.at(49) << 8);
  // The checksum field counts as zero while its header is summed; left in place, the old value
  // would end up in the new one.
  v.at(50) = v.at(51) = 0;
  uint16_t words = 0;
  for (size_t i = 0; i < length; i += 2) {
    words = static_cast<uint16_t>(words + (v.at(i) | v.at(i + 1) << 8));
  }
  // The stored value brings the sum of the header's 16-bit words to 0 modulo 0x10000: words of
  // 0x1234 give 0xEDCC, stored as CC ED. A sum of 0 gives 0x10000, which the cast turns into 0.
  uint16_t fix = static_cast<uint16_t>(0x10000 - words);
  v.at(50) = static_cast<uint8_t>(fix);
  v.at(51) = static_cast<uint8_t>(fix >> 8);
  v.at(p.File + 16) = v.at(p.File + 17) = 0;
  uint8_t header = 0, data = 0;
  for (size_t i = 0; i < 24; ++i) {
    // The header sum takes the state byte, at 23, as zero, and both checksum bytes were cleared
    // above. The state can therefore change without a new header checksum, which is why the
    // table's state faults need no repair.
    header = static_cast<uint8_t>(header + (i == 23 ? 0 : v.at(p.File + i)));
  }
  for (size_t i = 24; i < p.Size; ++i) {
    data = static_cast<uint8_t>(data + v.at(p.File + i));
  }
  // Two's complement in 8 bits: a sum of 0x3C stores 0xC4. The data checksum is written after the
  // header was summed, so it does not enter the header checksum.
  v.at(p.File + 16) = static_cast<uint8_t>(0x100 - header);
  v.at(p.File + 17) = static_cast<uint8_t>(0x100 - data);
}

// Runs the same expectations over the volume and over the lone file, so both entry points must
// reach the same section checks. The options keep the image's address, not a copy, so the image
// has to outlive the calls.
TEST(FvCheckTest, ThePackedVolumeAndFilePassWithWhatTheyHold) {
  pecheck::VolumeOptions options;
  options.image = &TinyImage();
  options.version = "9.8.7 port3 eoi1";
  for (bool volume : {true, false}) {
    SCOPED_TRACE(volume ? "volume" : "file");
    pecheck::VolumeResult r = volume ? pecheck::CheckVolume(TinyVolume(), options)
                                     : pecheck::CheckFirmwareFile(TinyFile(), options);
    EXPECT_TRUE(r.ok()) << Joined(r.failures);
    std::string report = Joined(r.report);
    EXPECT_NE(report.find("equal to the image"), std::string::npos) << report;
    EXPECT_NE(
        report.find("dependency PUSH 2890B3EA-053D-1643-AD0C-D64808DA3FF1 "
                    "(EFI_HARDWARE_INTERRUPT_PROTOCOL) PUSH "
                    "A0374E90-65D4-499E-862E-AA1D4F5FA603 (PLATFORM_INTERRUPT_PROTOCOL) OR END"),
        std::string::npos)
        << report;
    EXPECT_NE(report.find("user interface \"Tiny\""), std::string::npos) << report;
    EXPECT_NE(report.find("version 9.8.7 port3 eoi1 (build 0)"), std::string::npos) << report;
    EXPECT_NE(report.find("settings version 9.8.7, port=3 eoi=1\n"), std::string::npos) << report;
    // The file state 0x07 is stored inverted in a volume of erase polarity 1, and ~0x07 is 0xF8 in
    // a byte. The lone file holds it uninverted.
    EXPECT_NE(report.find(volume ? "state 0xF8" : "state 0x07"), std::string::npos) << report;
  }
}

// Where `text` first occurs in the bytes.
size_t At(const Bytes &v, const std::string &text) {
  auto found = std::search(v.begin(), v.end(), text.begin(), text.end());
  // This does not stop the test. When the text is missing the function returns v.size(), and the
  // at() of the calling mutation then throws, so no unrelated byte is changed.
  EXPECT_NE(found, v.end()) << text;
  return static_cast<size_t>(found - v.begin());
}
// Widens ASCII to two bytes per character, low byte first and without a terminator. "port3"
// becomes 10 bytes with the digit at byte 8, hence the + 8 in the case that changes the port.
std::string Ucs2(const char *text) {
  std::string wide;
  for (; *text != '\0'; ++text) {
    wide += *text;
    wide += '\0';
  }
  return wide;
}

// One row of the fault table: Mutate damages a fresh copy at places found before the damage, and
// Expected is a piece of the message that must appear among the failures.
struct FAULT {
  const char *Name;
  std::function<void(Bytes &, const PLACES &)> Mutate;
  bool Rechecksum; // restore the checksums after the mutation
  const char *Expected;
};

// Rows that damage a checksum or a state byte go without repair: mending the sums would undo the
// former, and the sums leave out the latter. The changed image byte stays unrepaired as well,
// since the stale file checksum is its fault. The oversized file must not be repaired, because
// Rechecksum would follow its size past the end of the volume.
const FAULT VolumeFaults[] = {
    {"volume header checksum off by one", [](Bytes &v, const PLACES &) { ++v.at(50); }, false,
     "header checksum"},
    {"file header checksum off by one", [](Bytes &v, const PLACES &p) { ++v.at(p.File + 16); },
     false, "file at 0x00000048: header checksum"},
    {"a byte of the image changed after packing",
     [](Bytes &v, const PLACES &p) { v.at(p.File + 40) ^= 1; }, false, "file checksum"},
    {"file checksum off by one", [](Bytes &v, const PLACES &p) { ++v.at(p.File + 17); }, false,
     "file checksum"},
    {"state not inverted for erase polarity 1",
     [](Bytes &v, const PLACES &p) { v.at(p.File + 23) = 0x07; }, false, "state 0x07"},
    {"file marked deleted", [](Bytes &v, const PLACES &p) { v.at(p.File + 23) &= ~0x10; }, false,
     "state 0xE8"},
    {"unreadable volume", [](Bytes &v, const PLACES &) { v.at(44) &= ~0x04; }, true,
     "lack EFI_FVB2_READ_STATUS"},
    {"not a driver file", [](Bytes &v, const PLACES &p) { v.at(p.File + 18) = 0x05; }, true,
     "expected a DXE driver"},
    {"FvLength beyond the data", [](Bytes &v, const PLACES &) { v.at(33) += 1; }, true, "FvLength"},
    {"file size past the volume", [](Bytes &v, const PLACES &p) { v.at(p.File + 22) = 0x10; },
     false, "does not fit"},
    {"free space written", [](Bytes &v, const PLACES &) { v.back() = 0x00; }, true, "not erased"},
    {"another file system", [](Bytes &v, const PLACES &) { v.at(16) ^= 1; }, true, "is not FFS2"},
    // A section packed right after an unaligned one: the next section's header lands in what
    // the dispatcher skips as padding. "Tiny" takes 14 bytes of section, so two bytes follow it.
    {"the image's section one byte longer", [](Bytes &v, const PLACES &p) { ++v.at(p.File + 24); },
     true, "padding to the next 4-byte section boundary"},
    {"a section packed after the name without padding",
     [](Bytes &v, const PLACES &p) { v.at(p.NameEnd) = 0x14; }, true, "padding to the next"},
    // The dependency expression PUSH g1 PUSH g2 OR END, with one opcode replaced.
    {"no END", [](Bytes &v, const PLACES &p) { v.at(p.Depex + 35) = 0x04; }, true,
     "OR needs 2 values, the stack has 1"},
    {"bytes after END", [](Bytes &v, const PLACES &p) { v.at(p.Depex + 34) = 0x08; }, true,
     "END is followed by 1 more bytes"},
    {"two values left at END", [](Bytes &v, const PLACES &p) { v.at(p.Depex + 34) = 0x05; }, true,
     "END with 2 values"},
    {"unknown opcode", [](Bytes &v, const PLACES &p) { v.at(p.Depex + 17) = 0x0A; }, true,
     "byte 17: unknown opcode 0x0A"},
    {"a PUSH whose GUID runs past the section",
     [](Bytes &v, const PLACES &p) { v.at(p.Depex + 35) = 0x02; }, true, "GUID operand runs past"},
    {"SOR inside the expression", [](Bytes &v, const PLACES &p) { v.at(p.Depex + 34) = 0x09; },
     true, "SOR only opens"},
    // The image's settings record (port=3 eoi=1) against the version section "9.8.7 port3 eoi1".
    {"the image's settings record one byte longer than its settings",
     [](Bytes &v, const PLACES &) { ++v.at(At(v, "LSDSET1") + 8); }, true,
     "the PE32 section's settings record at"},
    {"the version section says another port",
     [](Bytes &v, const PLACES &) { v.at(At(v, Ucs2("port3")) + 8) = '2'; }, true,
     "says port2, the settings record port=3"},
    {"the version section names a setting the record lacks",
     [](Bytes &v, const PLACES &) { v.at(At(v, Ucs2("port3"))) = 'f'; }, true,
     "\"fort3\" names no setting of the record"},
};

TEST(FvCheckTest, RefusesEachFaultOfTheVolume) {
  for (const FAULT &F : VolumeFaults) {
    SCOPED_TRACE(F.Name);
    Bytes v = TinyVolume();
    PLACES p = Find(v);
    // A PUSH with its 16-byte GUID takes 17 bytes, so the opcodes stand at 0, 17, 34 (OR) and 35
    // (END), 36 bytes in all. The table's offsets into the expression hold for this layout alone,
    // and another one would make the mutations hit GUID bytes.
    ASSERT_EQ(p.DepexSize, 36U) << "the test's places assume PUSH, PUSH, OR, END";
    F.Mutate(v, p);
    if (F.Rechecksum) {
      Rechecksum(v);
    }
    // Default options name no image, version or file, so the failure has to come from the volume's
    // own contents. Further failures beside the expected one do not fail the test.
    pecheck::VolumeResult r = pecheck::CheckVolume(v, {});
    std::string failures = Joined(r.failures);
    EXPECT_NE(failures.find(F.Expected), std::string::npos) << failures;
  }
}

// Guards the fault table: since the repair gives back the packer's own bytes on an undamaged
// volume, a failure in a repaired row stems from its mutation and not from Rechecksum.
TEST(FvCheckTest, TheTestsChecksumRepairAloneLeavesTheVolumeValid) {
  Bytes v = TinyVolume();
  Rechecksum(v);
  EXPECT_EQ(v, TinyVolume());
}

TEST(FvCheckTest, RefusesAnotherImageOrVersionAndACutFile) {
  Bytes other = TinyImage();
  other.back() ^= 1;
  pecheck::VolumeOptions wrongImage;
  wrongImage.image = &other;
  // The first byte that differs: the last one; and for an image one byte longer, the byte past
  // the section.
  auto from = [](size_t offset) {
    char text[40];
    // The prefix has 20 characters and a 64-bit offset at most 16 digits, so with the terminator
    // 37 of the 40 bytes are used.
    std::snprintf(text, sizeof text, "from image offset 0x%08zX", offset);
    return std::string(text);
  };
  EXPECT_NE(Joined(pecheck::CheckVolume(TinyVolume(), wrongImage).failures)
                .find("differs from the image (" + std::to_string(other.size()) + " bytes) " +
                      from(other.size() - 1)),
            std::string::npos);
  Bytes longer = TinyImage();
  longer.push_back(0);
  wrongImage.image = &longer;
  EXPECT_NE(Joined(pecheck::CheckVolume(TinyVolume(), wrongImage).failures)
                .find(from(TinyImage().size())),
            std::string::npos);

  pecheck::VolumeOptions wrongVersion;
  // A prefix of the real version, to show that the whole text is compared and a partial match is
  // refused.
  wrongVersion.version = "9.8";
  EXPECT_NE(Joined(pecheck::CheckVolume(TinyVolume(), wrongVersion).failures)
                .find("version \"9.8.7 port3 eoi1\", expected \"9.8\""),
            std::string::npos);

  // One byte short, the data no longer holds the size in the file's header; the volume below
  // likewise ends 8 bytes before its stated length.
  Bytes cut(TinyFile().begin(), TinyFile().end() - 1);
  EXPECT_FALSE(pecheck::CheckFirmwareFile(cut, {}).ok());
  Bytes cutVolume(TinyVolume().begin(), TinyVolume().end() - 8);
  EXPECT_FALSE(pecheck::CheckVolume(cutVolume, {}).ok());
}

// A platform's volume in the shape of a firmware's DXE volume: an extended header held by a pad
// file, another file with unchecked data (fixed checksum 0xAA), the tiny driver, erased space.
constexpr const char *TinyGuid = "0E9B1A52-6C7D-4F00-9D3A-5B1B2C3D4E5F";

// Builds a file of a 24-byte header and dataBytes of fill. Only the low 16 bits of the size are
// stored, so the total must stay below 0x10000.
Bytes UncheckedFile(uint8_t type, uint8_t fill, size_t dataBytes) {
  Bytes f(24 + dataBytes, fill);
  for (size_t i = 0; i < 16; ++i) {
    // The type goes into the name GUID, so files of different types get different names: the first
    // byte is 0xA9 for type 0x09 and, wrapped to 8 bits, 0x90 for type 0xF0.
    f[i] = static_cast<uint8_t>(0xA0 + i + type);
  }
  f[18] = type;
  f[19] = 0;
  f[20] = static_cast<uint8_t>(f.size());
  f[21] = static_cast<uint8_t>(f.size() >> 8);
  f[22] = 0;
  // The header is summed with both checksums and the state at zero, so 0xAA and the state are
  // filled in after the sum. Setting them earlier would give a wrong header checksum.
  f[16] = f[17] = f[23] = 0;
  uint8_t sum = 0;
  for (size_t i = 0; i < 24; ++i) {
    sum = static_cast<uint8_t>(sum + f[i]);
  }
  f[16] = static_cast<uint8_t>(0x100 - sum);
  f[17] = 0xAA;
  f[23] = 0xF8; // valid, stored inverted
  return f;
}

// Lays the pad file at 72, the other file at 120 (0x78) and the driver at 160, then makes the
// header describe the new size. The fault test below uses these offsets as plain numbers, so a
// change of order or of data size must be carried over there.
Bytes PlatformVolume() {
  Bytes v(TinyVolume().begin(), TinyVolume().begin() + 72); // header and block map
  Bytes pad = UncheckedFile(0xF0, 0, 20);
  pad[24 + 16] = 20; // the extended header's size, after its name GUID
  Bytes app = UncheckedFile(0x09, 0x5C, 13);
  Bytes driver = TinyFile();
  // The lone file has its state uninverted, and inside this volume it must be stored inverted like
  // the others: 0x07 becomes 0xF8. The header checksum stays right because it leaves the state
  // out.
  driver[23] = static_cast<uint8_t>(~driver[23]);
  for (const Bytes *f : {&pad, &app, &driver}) {
    // Files start on 8-byte boundaries, with erased bytes between them. The 44-byte pad file ends
    // at 116, and (116 + 7) & ~7 gives 120; the 37-byte file then ends at 157 and the driver
    // starts at 160.
    v.resize((v.size() + 7) & ~size_t{7}, 0xFF);
    v.insert(v.end(), f->begin(), f->end());
  }
  // Rounds up to whole blocks, so 0x1234 bytes would take 2 blocks and become 0x2000. The block
  // length in the copied block map is kept, so 0x1000 here has to agree with it.
  size_t blocks = (v.size() + 0xFFF) / 0x1000;
  v.resize(blocks * 0x1000, 0xFF);
  auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      v[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  };
  // The volume length at 32 and the block count at 56 must tell the same size. Both lie in the
  // first 72 bytes, as does the extended header's offset, so the checksum comes after them.
  put32(32, static_cast<uint32_t>(v.size()));
  put32(56, static_cast<uint32_t>(blocks));
  v[52] = 72 + 24; // the extended header's offset: the pad file's data
  v[53] = 0;
  // The same sum as in Rechecksum, which does not suit this volume: it takes the file right after
  // the header for the driver, and here that is the pad file with its fixed 0xAA.
  v[50] = v[51] = 0;
  uint16_t words = 0;
  for (size_t i = 0; i < 72; i += 2) {
    words = static_cast<uint16_t>(words + (v[i] | v[i + 1] << 8));
  }
  uint16_t fix = static_cast<uint16_t>(0x10000 - words);
  v[50] = static_cast<uint8_t>(fix);
  v[51] = static_cast<uint8_t>(fix >> 8);
  return v;
}

// Naming the driver's file is what admits a volume with an extended header and other files. The
// three files counted are the pad file, the unchecked one and the driver.
TEST(FvCheckTest, APlatformsVolumeIsWalkedWithTheNamedDriverChecked) {
  pecheck::VolumeOptions options;
  options.file = TinyGuid;
  options.image = &TinyImage();
  pecheck::VolumeResult r = pecheck::CheckVolume(PlatformVolume(), options);
  EXPECT_TRUE(r.ok()) << Joined(r.failures);
  EXPECT_NE(Joined(r.report).find("3 files, "), std::string::npos) << Joined(r.report);
  EXPECT_NE(Joined(r.report).find("user interface \"Tiny\""), std::string::npos);

  // The same volume is not one of the driver's own.
  EXPECT_NE(Joined(pecheck::CheckVolume(PlatformVolume(), {}).failures)
                .find("an extended header is not expected"),
            std::string::npos);
}

TEST(FvCheckTest, APlatformsVolumeIsRefusedForAFaultOutsideTheDriver) {
  struct CASE {
    const char *Name;
    std::function<void(Bytes &, pecheck::VolumeOptions &)> Mutate;
    const char *Expected;
  };
  // 0x78 is where PlatformVolume puts the unchecked file, so + 16 and + 17 are its header and data
  // checksums. The absent driver is made by changing the name looked for, in its last digit, and
  // not the volume.
  const CASE Cases[] = {
      {"another file's data checksum",
       [](Bytes &v, pecheck::VolumeOptions &) { v.at(0x78 + 17) = 0xAB; },
       "unchecked file data needs the fixed checksum 0xAA"},
      {"another file's header checksum",
       [](Bytes &v, pecheck::VolumeOptions &) { v.at(0x78 + 16) ^= 1; }, "header checksum"},
      {"the driver absent",
       [](Bytes &, pecheck::VolumeOptions &o) { o.file = "0E9B1A52-6C7D-4F00-9D3A-5B1B2C3D4E50"; },
       "0 files named 0E9B1A52-6C7D-4F00-9D3A-5B1B2C3D4E50"},
      {"the extended header past the volume",
       [](Bytes &v, pecheck::VolumeOptions &) {
         // Sets the low 16 bits of the extended header's size to 0xFFF0, far more than the 20
         // bytes it has. No checksum needs mending: the bytes are data of the pad file, whose data
         // is unchecked, and lie outside the volume header.
         v.at(72 + 24 + 16) = 0xF0;
         v.at(72 + 24 + 17) = 0xFF;
       },
       "does not fit the volume"},
  };
  for (const CASE &C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes v = PlatformVolume();
    pecheck::VolumeOptions options;
    options.file = TinyGuid;
    // Runs after the driver's name is set, since one case replaces that name.
    C.Mutate(v, options);
    std::string failures = Joined(pecheck::CheckVolume(v, options).failures);
    EXPECT_NE(failures.find(C.Expected), std::string::npos) << failures;
  }
}

TEST(FvCheckTest, AVolumeOrFileCheckedAsAnImageNamesTheOptionItNeeds) {
  for (auto [path, option] :
       {std::pair{PE_CHECK_TINY_VOLUME, "--volume"}, std::pair{PE_CHECK_TINY_FFS, "--ffs"}}) {
    // With neither --volume nor --ffs, RunCli treats the path as an image, and its contents fail
    // with 1 instead of the usage status 2. Keep --fix out of these arguments: it deletes a file
    // that fails, and other tests read the same ones.
    const char *args[] = {"pe-check", path};
    std::ostringstream out, err;
    EXPECT_EQ(pecheck::RunCli(2, args, out, err), 1);
    EXPECT_NE(err.str().find(std::string("no MZ signature at offset 0")), std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find(std::string("check it with ") + option), std::string::npos)
        << err.str();
  }
}

TEST(FvCheckTest, CommandLineExitStatus) {
  struct CASE {
    std::vector<const char *> Args;
    int Status;
  };
  // Status 0 is a passed check, 1 a file that fails it, and 2 a command line refused before a file
  // is read. The 2s come from both stages: ParseArgs stops at --image without a value, while
  // Consistent refuses two kinds at once, --version without a kind, and --file without --volume.
  const CASE Cases[] = {
      {{"pe-check", "--volume", "--image", PE_CHECK_TINY_IMAGE, "--version", "9.8.7 port3 eoi1",
        PE_CHECK_TINY_VOLUME},
       0},
      {{"pe-check", "--ffs", PE_CHECK_TINY_FFS}, 0},
      {{"pe-check", "--ffs", PE_CHECK_TINY_VOLUME}, 1},
      {{"pe-check", "--volume", "--version", "1", PE_CHECK_TINY_VOLUME}, 1},
      {{"pe-check", "--volume", "--ffs", PE_CHECK_TINY_VOLUME}, 2},
      {{"pe-check", "--version", "1", PE_CHECK_TINY_IMAGE}, 2},
      {{"pe-check", "--volume", "--image"}, 2},
      {{"pe-check", "--volume", "--file", "0E9B1A52-6C7D-4F00-9D3A-5B1B2C3D4E5F",
        PE_CHECK_TINY_VOLUME},
       0},
      {{"pe-check", "--ffs", "--file", "0E9B1A52-6C7D-4F00-9D3A-5B1B2C3D4E5F", PE_CHECK_TINY_FFS},
       2},
  };
  for (const CASE &C : Cases) {
    std::ostringstream out, err;
    // The vector has no null pointer at its end, unlike the argv of main; ParseArgs goes by the
    // count and does not look for one.
    EXPECT_EQ(pecheck::RunCli(static_cast<int>(C.Args.size()), C.Args.data(), out, err), C.Status)
        << C.Args[1] << " ... " << C.Args.back() << "\n"
        << out.str() << err.str();
  }
}

} // namespace
