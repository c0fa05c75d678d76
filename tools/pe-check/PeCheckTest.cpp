// SPDX-License-Identifier: BSD-2-Clause-Patent
// Tests for pe-check over a tiny ARM image built from testdata/Tiny.cpp and mutated copies of it.
//
// The test locates the fields it mutates with its own small header parser, so the cases do not
// depend on where the linker places things and do not trust the parser under test.

#include "PeCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// ---- Byte helpers (bounds-checked with at(), so a broken test throws instead of corrupting) ----

uint16_t Get16(const Bytes &b, size_t off) {
  return static_cast<uint16_t>(b.at(off) | b.at(off + 1) << 8);
}
uint32_t Get32(const Bytes &b, size_t off) {
  return Get16(b, off) | uint32_t{Get16(b, off + 2)} << 16;
}
void Put16(Bytes &b, size_t off, uint16_t v) {
  b.at(off) = static_cast<uint8_t>(v);
  b.at(off + 1) = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes &b, size_t off, uint32_t v) {
  Put16(b, off, static_cast<uint16_t>(v));
  Put16(b, off + 2, static_cast<uint16_t>(v >> 16));
}

std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

Bytes ReadAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// The unmodified linker output (machine 0x01C4).
const Bytes &TinyImage() {
  static const Bytes image = ReadAll(PE_CHECK_TINY_IMAGE);
  return image;
}

// ---- Independent header parser used to find mutation offsets -------------------------------

struct SectionInfo {
  std::string name;
  uint32_t virtualSize, virtualAddress, rawSize, rawPointer, characteristics;
  bool Executable() const { return (characteristics & 0x20000020u) != 0; }
};

struct Layout {
  size_t coff = 0; // COFF file header
  size_t opt = 0;  // optional header
  std::vector<SectionInfo> sections;

  size_t Machine() const { return coff; }
  size_t Characteristics() const { return coff + 18; }
  size_t Magic() const { return opt; }
  size_t EntryPoint() const { return opt + 16; }
  size_t SizeOfImage() const { return opt + 56; }
  size_t SizeOfHeaders() const { return opt + 60; }
  size_t Subsystem() const { return opt + 68; }
  size_t DirRva(int index) const { return opt + 96 + 8 * static_cast<size_t>(index); }
  size_t DirSize(int index) const { return DirRva(index) + 4; }

  const SectionInfo &FirstNonExecutableWithData() const {
    for (const SectionInfo &s : sections) {
      if (!s.Executable() && s.rawSize != 0)
        return s;
    }
    throw std::runtime_error("test image has no data section");
  }
  size_t FileOffset(uint32_t rva) const {
    for (const SectionInfo &s : sections) {
      if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize)
        return s.rawPointer + (rva - s.virtualAddress);
    }
    throw std::runtime_error("RVA " + Hex8(rva) + " not in file data");
  }
};

Layout ParseLayout(const Bytes &b) {
  Layout l;
  size_t pe = Get32(b, 0x3C);
  l.coff = pe + 4;
  l.opt = l.coff + 20;
  size_t table = l.opt + Get16(b, l.coff + 16);
  for (unsigned i = 0; i < Get16(b, l.coff + 2); ++i) {
    size_t h = table + 40 * i;
    SectionInfo s;
    for (size_t c = 0; c < 8 && b.at(h + c) != 0; ++c)
      s.name += static_cast<char>(b.at(h + c));
    s.virtualSize = Get32(b, h + 8);
    s.virtualAddress = Get32(b, h + 12);
    s.rawSize = Get32(b, h + 16);
    s.rawPointer = Get32(b, h + 20);
    s.characteristics = Get32(b, h + 36);
    l.sections.push_back(s);
  }
  return l;
}

struct RelocEntry {
  size_t fileOffset; // Where the 16-bit entry is stored.
  unsigned type;
  uint32_t target; // RVA it fixes up.
};

std::vector<RelocEntry> RelocEntries(const Bytes &b, const Layout &l) {
  std::vector<RelocEntry> entries;
  uint32_t rva = Get32(b, l.DirRva(5)), size = Get32(b, l.DirSize(5));
  size_t base = l.FileOffset(rva);
  for (size_t pos = 0; pos < size;) {
    uint32_t page = Get32(b, base + pos), blockSize = Get32(b, base + pos + 4);
    if (blockSize < 8)
      throw std::runtime_error("bad relocation block in test image");
    for (size_t e = 8; e < blockSize; e += 2) {
      uint16_t v = Get16(b, base + pos + e);
      entries.push_back({base + pos + e, static_cast<unsigned>(v >> 12), page + (v & 0xFFFu)});
    }
    pos += blockSize;
  }
  return entries;
}

// A HIGHLOW entry that fixes up a word in a non-executable section (a function pointer table).
RelocEntry DataHighLow(const Bytes &b, const Layout &l) {
  for (const RelocEntry &e : RelocEntries(b, l)) {
    if (e.type != 3)
      continue;
    for (const SectionInfo &s : l.sections) {
      if (!s.Executable() && e.target >= s.virtualAddress &&
          e.target - s.virtualAddress < s.virtualSize)
        return e;
    }
  }
  throw std::runtime_error("test image has no HIGHLOW relocation in data");
}

const SectionInfo &SectionOf(const Layout &l, uint32_t rva) {
  for (const SectionInfo &s : l.sections) {
    if (rva >= s.virtualAddress && rva - s.virtualAddress < s.virtualSize)
      return s;
  }
  throw std::runtime_error("RVA " + Hex8(rva) + " not in any section");
}

// ---- Running the tool ----------------------------------------------------------------------

struct RunResult {
  int status; // Exit status, or -1 if the tool did not exit normally (crash, abort).
  std::string output;
};

RunResult RunTool(const std::vector<std::string> &args) {
  std::string command = "'" PE_CHECK_EXE "'";
  for (const std::string &arg : args) {
    if (arg.find('\'') != std::string::npos)
      throw std::runtime_error("argument contains a quote: " + arg);
    command += " '" + arg + "'";
  }
  command += " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    throw std::runtime_error("popen failed for " + command);
  std::string output;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
    output.append(buf, n);
  int raw = pclose(pipe);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output};
}

bool NoSanitizerReport(const std::string &output) {
  return output.find("Sanitizer") == std::string::npos &&
         output.find("runtime error") == std::string::npos;
}

// Per-test scratch directory.
class PeCheckTest : public testing::Test {
protected:
  void SetUp() override {
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name) {
      if (c == '/')
        c = '_';
    }
    dir_ = fs::temp_directory_path() / ("pe-check-test-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_FALSE(TinyImage().empty()) << "cannot read " << PE_CHECK_TINY_IMAGE;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// ---- Command-line cases over mutated images ------------------------------------------------

struct CliCase {
  const char *name;
  std::vector<std::string> options;
  // Mutates the image and returns text the tool's output must contain.
  std::function<std::string(Bytes &, const Layout &)> mutate;
  int status;
};

std::string Unchanged(Bytes &, const Layout &) {
  return ": ok";
}

const CliCase kCliCases[] = {
    {"GoodImagePassesAfterFix", {"--fix"}, Unchanged, 0},
    {"ApplicationPassesWithSubsystemOption",
     {"--fix", "--subsystem", "10"},
     [](Bytes &b, const Layout &l) {
       Put16(b, l.Subsystem(), 10);
       return std::string("subsystem 10 (EFI application)");
     },
     0},
    {"ArmNtMachineFailsWithoutFix",
     {},
     [](Bytes &, const Layout &) { return std::string("machine 0x01C4 (ARMNT), expected 0x01C2"); },
     1},
    {"OtherMachineIsNotRewritten",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       Put16(b, l.Machine(), 0x01C0);
       return std::string("machine 0x01C0 (ARM), expected 0x01C2");
     },
     1},
    {"WrongSubsystem",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       Put16(b, l.Subsystem(), 10);
       return std::string("subsystem 10 (EFI application), expected 11 (EFI boot service driver)");
     },
     1},
    {"EntryWithoutThumbBit",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       uint32_t entry = Get32(b, l.EntryPoint()) & ~1u;
       Put32(b, l.EntryPoint(), entry);
       return "entry point RVA " + Hex8(entry) + " does not have the Thumb bit";
     },
     1},
    {"EntryInDataSection",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       const SectionInfo &data = l.FirstNonExecutableWithData();
       Put32(b, l.EntryPoint(), data.virtualAddress | 1);
       return "is in section '" + data.name + "', which is not executable";
     },
     1},
    {"EntryOutsideImage",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       uint32_t entry = Get32(b, l.SizeOfImage()) + 1;
       Put32(b, l.EntryPoint(), entry);
       return "entry point RVA " + Hex8(entry) + " is not inside any section";
     },
     1},
    {"RelocsStrippedFlag",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       Put16(b, l.Characteristics(), Get16(b, l.Characteristics()) | 0x0001);
       return std::string("IMAGE_FILE_RELOCS_STRIPPED (0x0001) set");
     },
     1},
    // An unstripped copy: its machine is set, and what the full checks would refuse is not looked
    // at.
    {"HeadersOnlySetsTheMachineAndChecksNothingElse",
     {"--fix", "--headers-only"},
     [](Bytes &b, const Layout &l) {
       Put16(b, l.Characteristics(), Get16(b, l.Characteristics()) | 0x0001);
       return std::string(": ok");
     },
     0},
    {"HighLowRemovedLeavesWordUncovered",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       RelocEntry e = DataHighLow(b, l);
       Put16(b, e.fileOffset, 0); // Becomes ABSOLUTE padding.
       return "word " + Hex8(Get32(b, l.FileOffset(e.target))) + " at RVA " + Hex8(e.target) +
              " in '" + SectionOf(l, e.target).name + "' is an address inside the image but has " +
              "no HIGHLOW relocation";
     },
     1},
    {"NoRelocationDirectory",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       Put32(b, l.DirRva(5), 0);
       Put32(b, l.DirSize(5), 0);
       return std::string("no base relocation directory at all");
     },
     1},
    {"UnknownRelocationType",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       RelocEntry e = DataHighLow(b, l);
       Put16(b, e.fileOffset, static_cast<uint16_t>(0xA000 | (Get16(b, e.fileOffset) & 0xFFF)));
       return "base relocation at RVA " + Hex8(e.target) + " has type 10";
     },
     1},
    {"Mov32RelocationOnData",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       RelocEntry e = DataHighLow(b, l);
       Put16(b, e.fileOffset, static_cast<uint16_t>(0x7000 | (Get16(b, e.fileOffset) & 0xFFF)));
       return "(ARM_MOV32) is in non-executable section";
     },
     1},
    {"RelocationBlockSizeTooSmall",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       Put32(b, l.FileOffset(Get32(b, l.DirRva(5))) + 4, 6);
       return std::string("has size 0x00000006");
     },
     1},
    {"ImportDirectoryNotEmpty",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       Put32(b, l.DirSize(1), 40);
       return std::string("import directory (1) is not empty");
     },
     1},
    {"DelayImportDirectoryNotEmpty",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       Put32(b, l.DirSize(13), 32);
       return std::string("delay import directory (13) is not empty");
     },
     1},
    {"Pe32PlusMagic",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       Put16(b, l.Magic(), 0x020B);
       return std::string("PE32+ (64-bit); expected 0x010B (PE32)");
     },
     1},
    {"NoMzSignature",
     {"--fix"},
     [](Bytes &b, const Layout &) {
       b[0] = 0;
       return std::string("no MZ signature at offset 0");
     },
     1},
    {"OverFileSizeBudget",
     {"--fix", "--max-file-size", "1024"},
     [](Bytes &b, const Layout &) {
       return "file is " + std::to_string(b.size()) + " bytes, " + std::to_string(b.size() - 1024) +
              " over the budget of 1024 bytes";
     },
     1},
    {"WithinFileSizeBudget",
     {"--fix", "--max-file-size", "65536"},
     [](Bytes &b, const Layout &) {
       return "file " + std::to_string(b.size()) + " bytes (budget 65536, " +
              std::to_string(65536 - b.size()) + " left)";
     },
     0},
    {"TruncatedFile",
     {"--fix"},
     [](Bytes &b, const Layout &) {
       b.resize(b.size() / 2);
       return std::string("extends past the end of the file");
     },
     1},
};

// Names the case in test output instead of dumping the struct's bytes.
void PrintTo(const CliCase &c, std::ostream *os) {
  *os << c.name;
}

class CliTest : public PeCheckTest, public testing::WithParamInterface<CliCase> {};

TEST_P(CliTest, ReportsExpectedResult) {
  const CliCase &c = GetParam();
  Bytes image = TinyImage();
  Layout layout = ParseLayout(image);
  std::string expected = c.mutate(image, layout);
  fs::path path = dir_ / "Image.efi";
  WriteAll(path, image);

  std::vector<std::string> args = c.options;
  args.push_back(path.string());
  RunResult run = RunTool(args);
  SCOPED_TRACE(run.output);

  EXPECT_TRUE(NoSanitizerReport(run.output));
  ASSERT_EQ(run.status, c.status);
  bool fix = std::find(args.begin(), args.end(), "--fix") != args.end();
  if (c.status == 0) {
    EXPECT_NE(run.output.find("pe-check: " + path.string() + ": ok\n"), std::string::npos);
    EXPECT_NE(run.output.find(expected), std::string::npos) << "missing: " << expected;
    // The fix must change exactly the machine field and nothing else.
    Bytes fixed = ReadAll(path);
    ASSERT_EQ(fixed.size(), image.size());
    EXPECT_EQ(Get16(fixed, layout.Machine()), 0x01C2);
    Put16(fixed, layout.Machine(), Get16(image, layout.Machine()));
    EXPECT_TRUE(fixed == image) << "--fix changed bytes other than the machine field";
    // The fixed image now passes without --fix, and is left alone.
    std::vector<std::string> again(args.begin(), args.end() - 1);
    again.erase(std::remove(again.begin(), again.end(), "--fix"), again.end());
    again.push_back(path.string());
    EXPECT_EQ(RunTool(again).status, 0);
  } else {
    EXPECT_NE(run.output.find(expected), std::string::npos) << "missing: " << expected;
    EXPECT_EQ(run.output.find(": ok"), std::string::npos);
    if (fix) {
      EXPECT_FALSE(fs::exists(path)) << "a failed --fix must not leave the image behind";
    } else {
      EXPECT_TRUE(ReadAll(path) == image) << "without --fix the image must not be modified";
    }
  }
  // Every output line that reports a failure names the image.
  if (c.status != 0) {
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
      EXPECT_EQ(line.rfind("pe-check: " + path.string() + ": ", 0), 0u) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliTest, testing::ValuesIn(kCliCases),
                         [](const testing::TestParamInfo<CliCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(PeCheckTest, UsageErrorsExitWithStatus2) {
  fs::path path = dir_ / "Image.efi";
  WriteAll(path, TinyImage());
  EXPECT_EQ(RunTool({}).status, 2);
  EXPECT_EQ(RunTool({"--subsystem", "x11", path.string()}).status, 2);
  EXPECT_EQ(RunTool({"--bogus", path.string()}).status, 2);
  EXPECT_EQ(RunTool({"--max-file-size", "0", path.string()}).status, 2);
  EXPECT_EQ(RunTool({"--max-file-size=12k", path.string()}).status, 2);
  EXPECT_EQ(RunTool({path.string(), path.string()}).status, 2);
  EXPECT_TRUE(ReadAll(path) == TinyImage());
}

TEST_F(PeCheckTest, MissingFileFails) {
  RunResult run = RunTool({"--fix", (dir_ / "missing.efi").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("missing.efi: "), std::string::npos);
}

// ---- In-process robustness (meaningful under AddressSanitizer) -----------------------------

Bytes FixedTinyImage() {
  Bytes image = TinyImage();
  pecheck::Result r = pecheck::CheckImage(image, {.fix = true});
  if (!r.ok())
    throw std::runtime_error("tiny image does not pass: " + r.failures.front());
  return image;
}

void ExpectSingleLineFailures(const pecheck::Result &r, const std::string &what) {
  for (const std::string &f : r.failures) {
    EXPECT_FALSE(f.empty()) << what;
    EXPECT_EQ(f.find('\n'), std::string::npos) << what << ": " << f;
  }
}

// The last section's raw data ends at the end of the file, so every truncation must be rejected.
TEST(PeCheckRobustness, EveryTruncationIsRejected) {
  const Bytes good = FixedTinyImage();
  for (size_t length = 0; length < good.size(); ++length) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    pecheck::Result r = pecheck::CheckImage(cut, {});
    std::string what = "truncated to " + std::to_string(length) + " bytes";
    EXPECT_FALSE(r.ok()) << what;
    EXPECT_TRUE(r.report.empty()) << what;
    ExpectSingleLineFailures(r, what);
  }
}

// Overwrites each header and relocation byte with extreme values. A bad bounds check shows up as
// an AddressSanitizer abort; every outcome must still be either a report or failure lines.
TEST(PeCheckRobustness, CorruptedHeadersAndRelocationsNeverCrash) {
  const Bytes good = FixedTinyImage();
  Layout l = ParseLayout(good);
  std::vector<size_t> offsets;
  for (size_t i = 0; i < Get32(good, l.SizeOfHeaders()) && i < good.size(); ++i)
    offsets.push_back(i);
  size_t relocs = l.FileOffset(Get32(good, l.DirRva(5)));
  for (size_t i = 0; i < Get32(good, l.DirSize(5)); ++i)
    offsets.push_back(relocs + i);

  for (size_t off : offsets) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0xFF}}) {
      if (good[off] == value)
        continue;
      Bytes bad = good;
      bad[off] = value;
      pecheck::Result r = pecheck::CheckImage(bad, {});
      ExpectSingleLineFailures(r, "byte " + std::to_string(off) + " = " + std::to_string(value));
      EXPECT_EQ(r.ok(), !r.report.empty());
    }
  }
}

} // namespace
