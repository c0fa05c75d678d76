// SPDX-License-Identifier: BSD-2-Clause-Patent
// Tests for pe-check over a tiny ARM image built from testdata/Tiny.cpp and mutated copies of it,
// each run through the command line: the exit status, the failure or report it prints, and what
// --fix leaves of the file.

#include "ImageLayout.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace pecheck::testdata;

// Runs the tool on a fresh tiny image for each row of a table, with one aspect of the image or
// options varied per row. A row's mutate function edits the image in memory and returns the text
// to look for, so expected messages can quote values taken from the image itself. CliTest then
// writes the image to a file, runs the tool with the row's options and compares exit status,
// output and the file left behind. The row's status decides whether the file must be fixed,
// removed or untouched.
struct CliCase {
  const char *name;
  std::vector<std::string> options;
  // Mutates the image and returns text the tool's output must contain.
  std::function<std::string(Bytes &, const Layout &)> mutate;
  // Expected exit status: 0 for a pass, 1 for a failed check. It also selects which half of the
  // test body applies.
  int status;
};

std::string Unchanged(Bytes &, const Layout &) {
  return ": ok";
}

// The tiny image starts with machine 0x01C4, so nearly every row passes --fix to keep the machine
// from being a failure of its own. The expected text is only searched for, so a row may cause
// further failures beside it.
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
       // The fix rewrites 0x01C4 alone, so this value must survive to be reported.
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
       // CheckEntryPoint masks bit 0 before it looks up the section, so the entry still lands in
       // the same code and only the Thumb bit is at fault.
       uint32_t entry = Get32(b, l.EntryPoint()) & ~1u;
       Put32(b, l.EntryPoint(), entry);
       return "entry point RVA " + Hex8(entry) + " does not have the Thumb bit";
     },
     1},
    {"EntryInDataSection",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       // Bit 0 is set so that the Thumb check passes and the section is the only complaint.
       const SectionInfo &data = l.FirstNonExecutableWithData();
       Put32(b, l.EntryPoint(), data.virtualAddress | 1);
       return "is in section '" + data.name + "', which is not executable";
     },
     1},
    {"EntryOutsideImage",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       // With an even image size the added 1 is the Thumb bit: for 0x4000 the entry is 0x4001,
       // looked up at 0x4000, the first address past the image.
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
       // The same flag fails the full checks in RelocsStrippedFlag; here it shows that they are
       // skipped.
       Put16(b, l.Characteristics(), Get16(b, l.Characteristics()) | 0x0001);
       return std::string(": ok");
     },
     0},
    {"HighLowRemovedLeavesWordUncovered",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       // The data word keeps its address while its relocation goes, so the coverage scan has to
       // find it.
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
       // A size of 0 skips the parsing of the directory, but the coverage scan still runs and
       // counts the addresses in data.
       Put32(b, l.DirRva(5), 0);
       Put32(b, l.DirSize(5), 0);
       return std::string("no base relocation directory at all");
     },
     1},
    {"UnknownRelocationType",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       RelocEntry e = DataHighLow(b, l);
       // The type is the top four bits and the page offset the low twelve: 0x3004 would become
       // 0xA004, type 10 at the same RVA.
       Put16(b, e.fileOffset, static_cast<uint16_t>(0xA000 | (Get16(b, e.fileOffset) & 0xFFF)));
       return "base relocation at RVA " + Hex8(e.target) + " has type 10";
     },
     1},
    {"Mov32RelocationOnData",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       RelocEntry e = DataHighLow(b, l);
       // CheckMov32Target first wants 8 bytes of file data at the target, so the chosen word must
       // have 4 more behind it for this message to appear.
       Put16(b, e.fileOffset, static_cast<uint16_t>(0x7000 | (Get16(b, e.fileOffset) & 0xFFF)));
       return "(ARM_MOV32) is in non-executable section";
     },
     1},
    {"RelocationBlockSizeTooSmall",
     {"--fix"},
     [](Bytes &b, const Layout &l) {
       // Offset 4 in the block is its size field. A size of 6 is below the 8-byte header, so
       // parsing stops there and the coverage scan is not run.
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
       // The unsigned subtraction needs an image larger than 1024 bytes.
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
       // The last section's raw data ends at the end of the file, so cutting the file in half
       // leaves that section without its data.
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
  // The layout is parsed before the mutation, since a row may damage the very headers it is read
  // from. The offsets stay valid for the fixed file too, whose size must be unchanged.
  Layout layout = ParseLayout(image);
  std::string expected = c.mutate(image, layout);
  fs::path path = dir_ / "Image.efi";
  WriteAll(path, image);

  std::vector<std::string> args = c.options;
  // The path goes last, which the second run below relies on when it drops the final argument.
  args.push_back(path.string());
  RunResult run = RunTool(args);
  SCOPED_TRACE(run.output);

  EXPECT_TRUE(NoSanitizerReport(run.output));
  // A wrong status ends the test here, because the branches below assume that the run went as the
  // row says.
  ASSERT_EQ(run.status, c.status);
  bool fix = std::find(args.begin(), args.end(), "--fix") != args.end();
  if (c.status == 0) {
    EXPECT_NE(run.output.find("pe-check: " + path.string() + ": ok\n"), std::string::npos);
    EXPECT_NE(run.output.find(expected), std::string::npos) << "missing: " << expected;
    // The fix must change exactly the machine field and nothing else.
    Bytes fixed = ReadAll(path);
    ASSERT_EQ(fixed.size(), image.size());
    EXPECT_EQ(Get16(fixed, layout.Machine()), 0x01C2);
    // Putting the old machine value back into the fixed copy lets the whole buffers be compared,
    // so a change to any other byte shows up.
    Put16(fixed, layout.Machine(), Get16(image, layout.Machine()));
    EXPECT_TRUE(fixed == image) << "--fix changed bytes other than the machine field";
    // The fixed image now passes without --fix, and is left alone.
    std::vector<std::string> again(args.begin(), args.end() - 1);
    // With --fix gone, this run passes only if the rewritten machine was saved to the file; the
    // other options, such as the subsystem, must stay.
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
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
      EXPECT_EQ(line.rfind("pe-check: " + path.string() + ": ", 0), 0u) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliTest, testing::ValuesIn(kCliCases),
                         [](const testing::TestParamInfo<CliCase> &info) {
                           // The names become part of the test names, so they must be unique and
                           // hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

} // namespace
