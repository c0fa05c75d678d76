// SPDX-License-Identifier: BSD-2-Clause-Patent
// Tests for the command line itself: the usage, each spelling of an option, the order the
// arguments are read in, and the usage errors and unreadable files that end a run.

#include "PeCheck.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace pecheck::testdata;

// Compared with the tool's output character for character, so a new or reworded option has to be
// changed here as well.
constexpr const char *kUsage =
    "usage: pe-check [--fix] [--subsystem N] [--max-file-size BYTES] [--headers-only] IMAGE\n"
    "       pe-check --volume|--ffs [--image IMAGE] [--version TEXT] [--file GUID] FILE\n"
    "  --fix                  rewrite machine 0x01C4 (ARMNT) to 0x01C2 (ARM Thumb-2) before\n"
    "                         checking; if the checks fail, IMAGE is deleted\n"
    "  --subsystem N          expected subsystem (default 11, EFI boot service driver; 10\n"
    "                         for an EFI application)\n"
    "  --max-file-size BYTES  fail when IMAGE is larger than BYTES (a positive number)\n"
    "  --headers-only         read the headers (and with --fix set the machine), check\n"
    "                         nothing else: for an unstripped copy with debug sections\n"
    "  --volume               FILE is a one-file firmware volume of the driver\n"
    "  --ffs                  FILE is the driver's firmware file alone\n"
    "  --image IMAGE          the PE32 section must equal IMAGE\n"
    "  --version TEXT         the version section must say TEXT\n"
    "  --file GUID            with --volume: a platform's volume of any files, GUID the\n"
    "                         driver's file among them\n";

// Keeps the two streams apart, which RunTool() cannot do because it merges them.
struct CliRun {
  int status;
  std::string out, err;
};

// RunCli in-process with `args` after the program's name.
CliRun RunInProcess(const std::vector<std::string> &args) {
  // The pointers borrow from `args`, which outlives the call. The program's name takes the first
  // place and is counted in argc; no null pointer ends the array.
  std::vector<const char *> argv = {"pe-check"};
  for (const std::string &arg : args)
    argv.push_back(arg.c_str());
  std::ostringstream out, err;
  int status = pecheck::RunCli(static_cast<int>(argv.size()), argv.data(), out, err);
  return {status, out.str(), err.str()};
}

using CliOptionsTest = PeCheckTest;

// Help that was asked for is a success, status 0, with nothing on stderr. A mistake is status 2,
// with nothing on stdout and the message ahead of the usage.
TEST_F(CliOptionsTest, TheUsageListsEveryOptionOnStdoutForHelpAndOnStderrAfterAMistake) {
  for (const char *help : {"--help", "-h"}) {
    CliRun run = RunInProcess({help});
    EXPECT_EQ(run.status, 0) << help;
    EXPECT_EQ(run.out, kUsage) << help;
    EXPECT_EQ(run.err, "") << help;
  }
  // Image.efi is not created in this test. The exact match on stderr shows that the unknown option
  // is all that is reported, with no word about the file.
  CliRun run = RunInProcess({"--bogus", (dir_ / "Image.efi").string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string("pe-check: unknown option '--bogus'\n") + kUsage);
}

// The tiny image as linked (machine 0x01C4) fails without --fix, which these cases leave out;
// what they show is in the message. They check a copy, in case a case rewrites it after all.
TEST_F(CliOptionsTest, EachSpellingOfAnOptionAndTheOrderOfTheArguments) {
  // Only the image is a copy in the scratch directory; the volume is read from where it was built.
  const std::string image = (dir_ / "Image.efi").string(), volume = PE_CHECK_TINY_VOLUME;
  // This text proves that the value 10 arrived, since the default is 11. Where 12 is given first
  // and 10 second, it also shows that the later one counts.
  const std::string application = "expected 10 (EFI application)";
  struct CASE {
    const char *Name;
    std::vector<std::string> Args;
    int Status;
    std::string Out, Err; // text the stream must hold; the stream must be empty when it is ""
  };
  // Status 1 means that the checks ran and failed, 2 that the command line was refused. In
  // "--max-file-size --fix" the second word is taken as the size, so it is reported as a bad
  // number and does not switch the fix on. The last two cases hold the same two options in either
  // order: arguments are read from left to right, and the first of the two decides.
  const CASE Cases[] = {
      {"a value as the next argument", {"--subsystem", "10", image}, 1, "", application},
      {"a value after '='", {"--subsystem=10", image}, 1, "", application},
      {"the last of one option given twice",
       {"--subsystem", "12", "--subsystem=10", image},
       1,
       "",
       application},
      {"a path as the next argument",
       {"--volume", "--image", image, volume},
       0,
       "equal to the image",
       ""},
      {"a path after '='", {"--volume", "--image=" + image, volume}, 0, "equal to the image", ""},
      {"a value missing at the end",
       {"--subsystem"},
       2,
       "",
       "pe-check: --subsystem needs a value\n"},
      {"the next argument is the value even when it looks like an option",
       {"--max-file-size", "--fix", image},
       2,
       "",
       "invalid file size '--fix'"},
      {"an option without a value takes no '='",
       {"--fix=1", image},
       2,
       "",
       "unknown option '--fix=1'"},
      {"an option's name only as a whole", {"--imagex", image}, 2, "", "unknown option '--imagex'"},
      {"help before a mistake", {"--help", "--bogus"}, 0, "usage: pe-check", ""},
      {"a mistake before help", {"--bogus", "--help"}, 2, "", "unknown option '--bogus'"},
  };
  for (const CASE &C : Cases) {
    SCOPED_TRACE(C.Name);
    // Written anew for each case, so a case that changed the file could not affect the next.
    WriteAll(image, TinyImage());
    CliRun run = RunInProcess(C.Args);
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not the bytes of
    // both images.
    EXPECT_TRUE(ReadAll(image) == TinyImage()) << "the image was rewritten";
    EXPECT_EQ(run.status, C.Status) << run.out << run.err;
    // Pairs each stream with its expected text, by pointer to avoid copies. An empty expectation
    // needs its own branch, because find("") succeeds on any output.
    for (auto [stream, expected] : {std::pair{&run.out, &C.Out}, std::pair{&run.err, &C.Err}}) {
      if (expected->empty()) {
        EXPECT_EQ(*stream, "");
      } else {
        EXPECT_NE(stream->find(*expected), std::string::npos) << *stream;
      }
    }
  }
}

// Each through the executable, with its message; the image named is left as it was.
TEST_F(PeCheckTest, UsageErrorsExitWithStatus2) {
  fs::path path = dir_ / "Image.efi";
  WriteAll(path, TinyImage());
  const std::string image = path.string();
  // The arguments without the program's name; `Expected` is looked for in stdout and stderr
  // together, as RunTool() returns them.
  struct CASE {
    std::vector<std::string> Args;
    const char *Expected;
  };
  // No arguments at all is a mistake too: the usage appears, but with status 2 and not the 0 of
  // --help. The bad numbers cover text before the digits, text after them and zero. Where "usage:
  // pe-check" follows a message in the expected text, the usage must come directly after it.
  const CASE Cases[] = {
      {{}, "usage: pe-check"},
      {{"--subsystem", "x11", image}, "pe-check: invalid subsystem 'x11'\n"},
      {{"--bogus", image}, "pe-check: unknown option '--bogus'\nusage: pe-check"},
      {{"--max-file-size", "0", image},
       "pe-check: invalid file size '0' (a positive number of bytes)\n"},
      {{"--max-file-size=12k", image}, "pe-check: invalid file size '12k'"},
      {{image, image}, "pe-check: more than one image given\nusage: pe-check"},
  };
  for (const CASE &C : Cases) {
    RunResult run = RunTool(C.Args);
    // RunTool() gives -1 for a tool that crashed, so a crash cannot pass for a usage error.
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(C.Expected), std::string::npos) << run.output;
  }
  // One comparison after the loop is enough, as none of these runs may write to the image.
  EXPECT_TRUE(ReadAll(path) == TinyImage());
}

// A file that cannot be read is a failed run, status 1, and not a usage error, because the command
// line itself is correct. The text after the file's name is left unchecked.
TEST_F(PeCheckTest, MissingFileFails) {
  RunResult run = RunTool({"--fix", (dir_ / "missing.efi").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("missing.efi: "), std::string::npos);
}

} // namespace
