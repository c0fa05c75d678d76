// SPDX-License-Identifier: BSD-2-Clause-Patent
// The command line: options, reading and (with --fix) rewriting the image, and the report.
#include "FileIo.h"
#include "PeCheck.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

namespace pecheck {
namespace {

// What the command line asks for: the image checks' options and the rest.
struct CommandLine : Options {
  std::string path, imagePath, version, file;
  bool volume = false, ffs = false, help = false;
};

template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  T value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// An option's effect on the command line; the message of a usage error when its value is bad.
using SetOption = std::optional<std::string> (*)(CommandLine &, std::string_view value);

template <auto Flag>
std::optional<std::string> SetFlag(CommandLine &cl, std::string_view) {
  cl.*Flag = true;
  return std::nullopt;
}

template <auto Text>
std::optional<std::string> SetText(CommandLine &cl, std::string_view value) {
  cl.*Text = value;
  return std::nullopt;
}

std::optional<std::string> SetSubsystem(CommandLine &cl, std::string_view text) {
  std::optional<unsigned> value = ParseNumber<unsigned>(text);
  if (!value || *value > std::numeric_limits<uint16_t>::max())
    return "invalid subsystem '" + std::string(text) + "'";
  cl.subsystem = static_cast<uint16_t>(*value);
  return std::nullopt;
}

std::optional<std::string> SetMaxFileSize(CommandLine &cl, std::string_view text) {
  std::optional<uint64_t> value = ParseNumber<uint64_t>(text);
  if (!value || *value == 0)
    return "invalid file size '" + std::string(text) + "' (a positive number of bytes)";
  cl.maxFileSize = *value;
  return std::nullopt;
}

// Where an option stands in the two synopsis lines of the usage.
enum class Synopsis { kNone, kImage, kVolumeKind, kVolume };

struct OptionRow {
  std::string_view name;
  std::string_view value; // what the usage calls its value; empty for an option without one
  SetOption set;
  Synopsis synopsis;
  std::string_view help; // its lines in the usage; a row without help is not listed
};

// Every option, in the order the usage lists them. An option with a value is given as
// "--name VALUE" or "--name=VALUE"; one without only as "--name".
constexpr OptionRow kOptions[] = {
    {"--fix", "", SetFlag<&CommandLine::fix>, Synopsis::kImage,
     "rewrite machine 0x01C4 (ARMNT) to 0x01C2 (ARM Thumb-2) before\n"
     "checking; if the checks fail, IMAGE is deleted"},
    {"--subsystem", "N", SetSubsystem, Synopsis::kImage,
     "expected subsystem (default 11, EFI boot service driver; 10\n"
     "for an EFI application)"},
    {"--max-file-size", "BYTES", SetMaxFileSize, Synopsis::kImage,
     "fail when IMAGE is larger than BYTES (a positive number)"},
    {"--headers-only", "", SetFlag<&CommandLine::headersOnly>, Synopsis::kImage,
     "read the headers (and with --fix set the machine), check\n"
     "nothing else: for an unstripped copy with debug sections"},
    {"--volume", "", SetFlag<&CommandLine::volume>, Synopsis::kVolumeKind,
     "FILE is a one-file firmware volume of the driver"},
    {"--ffs", "", SetFlag<&CommandLine::ffs>, Synopsis::kVolumeKind,
     "FILE is the driver's firmware file alone"},
    {"--image", "IMAGE", SetText<&CommandLine::imagePath>, Synopsis::kVolume,
     "the PE32 section must equal IMAGE"},
    {"--version", "TEXT", SetText<&CommandLine::version>, Synopsis::kVolume,
     "the version section must say TEXT"},
    {"--file", "GUID", SetText<&CommandLine::file>, Synopsis::kVolume,
     "with --volume: a platform's volume of any files, GUID the\n"
     "driver's file among them"},
    {"--help", "", SetFlag<&CommandLine::help>, Synopsis::kNone, ""},
    {"-h", "", SetFlag<&CommandLine::help>, Synopsis::kNone, ""},
};

// "--name VALUE" as the usage shows it.
std::string Spelling(const OptionRow &row) {
  std::string text(row.name);
  if (!row.value.empty())
    text += " " + std::string(row.value);
  return text;
}

// The two synopsis lines: an image's options, then the volume's kinds and options.
void PrintSynopsis(std::ostream &os) {
  std::string image, kinds, volume;
  for (const OptionRow &row : kOptions) {
    if (row.synopsis == Synopsis::kImage)
      image += " [" + Spelling(row) + "]";
    else if (row.synopsis == Synopsis::kVolumeKind)
      kinds += (kinds.empty() ? "" : "|") + std::string(row.name);
    else if (row.synopsis == Synopsis::kVolume)
      volume += " [" + Spelling(row) + "]";
  }
  os << "usage: pe-check" << image << " IMAGE\n       pe-check " << kinds << volume << " FILE\n";
}

// Each listed option's spelling, and its help lines in a column after the longest spelling.
void PrintOptionHelp(std::ostream &os) {
  size_t width = 0;
  for (const OptionRow &row : kOptions) {
    if (!row.help.empty())
      width = std::max(width, Spelling(row).size());
  }
  for (const OptionRow &row : kOptions) {
    std::string lead = "  " + Spelling(row);
    for (std::string_view help = row.help; !help.empty(); lead.clear()) {
      size_t end = std::min(help.find('\n'), help.size());
      os << lead << std::string(2 + width + 2 - lead.size(), ' ') << help.substr(0, end) << "\n";
      help.remove_prefix(std::min(end + 1, help.size()));
    }
  }
}

void PrintUsage(std::ostream &os) {
  PrintSynopsis(os);
  PrintOptionHelp(os);
}

// The row of `arg`, with the value it carries after '=' in `value`; nullptr when there is none.
const OptionRow *FindOption(std::string_view arg, std::optional<std::string_view> &value) {
  for (const OptionRow &row : kOptions) {
    if (arg == row.name)
      return &row;
    if (!row.value.empty() && arg.size() > row.name.size() &&
        arg.substr(0, row.name.size()) == row.name && arg[row.name.size()] == '=') {
      value = arg.substr(row.name.size() + 1);
      return &row;
    }
  }
  return nullptr;
}

// Reads the arguments into `cl`, in order. The exit status when they end the run (a usage error,
// or --help), with what it prints; nullopt when the run goes on.
std::optional<int> ParseArgs(int argc, const char *const *argv, CommandLine &cl, std::ostream &out,
                             std::ostream &err) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view> value;
    const OptionRow *row = FindOption(arg, value);
    if (row == nullptr && !arg.empty() && arg[0] == '-') {
      err << "pe-check: unknown option '" << arg << "'\n";
      PrintUsage(err);
      return 2;
    }
    if (row == nullptr) {
      if (!cl.path.empty()) {
        err << "pe-check: more than one image given\n";
        PrintUsage(err);
        return 2;
      }
      cl.path = arg;
      continue;
    }
    if (!row->value.empty() && !value) {
      if (i + 1 >= argc) {
        err << "pe-check: " << arg << " needs a value\n";
        return 2;
      }
      value = argv[++i];
    }
    if (std::optional<std::string> error = row->set(cl, value.value_or(""))) {
      err << "pe-check: " << *error << "\n";
      return 2;
    }
    if (cl.help) {
      PrintUsage(out);
      return 0;
    }
  }
  return std::nullopt;
}

// The options given go together: one file, of one kind, with the options of that kind.
bool Consistent(const CommandLine &cl) {
  if (cl.path.empty() || (cl.volume && cl.ffs))
    return false;
  if (!cl.volume && !cl.file.empty())
    return false;
  return cl.volume || cl.ffs || (cl.imagePath.empty() && cl.version.empty());
}

// Checks FILE as a firmware volume or a lone firmware file and prints what it holds.
int RunVolumeCli(const CommandLine &cl, std::ostream &out, std::ostream &err) {
  const std::string prefix = "pe-check: " + cl.path + ": ";
  std::vector<uint8_t> data, image;
  if (std::optional<std::string> error = ReadFile(cl.path, data)) {
    err << prefix << *error << "\n";
    return 1;
  }
  VolumeOptions options;
  options.version = cl.version;
  options.file = cl.file;
  if (!cl.imagePath.empty()) {
    if (std::optional<std::string> error = ReadFile(cl.imagePath, image)) {
      err << "pe-check: " << cl.imagePath << ": " << *error << "\n";
      return 1;
    }
    options.image = &image;
  }
  VolumeResult result = cl.volume ? CheckVolume(data, options) : CheckFirmwareFile(data, options);
  std::ostream &os = result.ok() ? out : err;
  for (const std::string &failure : result.failures)
    os << prefix << failure << "\n";
  if (result.ok())
    os << prefix << "ok\n";
  for (const std::string &line : result.report)
    os << "  " << line << "\n";
  return result.ok() ? 0 : 1;
}

// Prints why the image failed; with --fix deletes it, so that no later build step can mistake it
// for a good one.
void ReportFailedImage(const CommandLine &cl, const Result &result, std::ostream &err) {
  const std::string prefix = "pe-check: " + cl.path + ": ";
  for (const std::string &failure : result.failures)
    err << prefix << failure << "\n";
  // Over budget but well-formed: show where the bytes go.
  for (const std::string &line : result.report)
    err << prefix << "  " << line << "\n";
  if (cl.fix) {
    std::error_code ec;
    if (std::filesystem::remove(cl.path, ec))
      err << prefix << "deleted because the checks failed\n";
    else if (ec)
      err << prefix << "could not delete the failed image: " << ec.message() << "\n";
  }
}

// Checks IMAGE (with --fix, rewriting its machine in place) and prints what it holds.
int RunImageCli(const CommandLine &cl, std::ostream &out, std::ostream &err) {
  const std::string prefix = "pe-check: " + cl.path + ": ";
  std::vector<uint8_t> image;
  if (std::optional<std::string> error = ReadFile(cl.path, image)) {
    err << prefix << *error << "\n";
    return 1;
  }
  Result result = CheckImage(image, cl);
  if (result.ok() && result.machineRewritten) {
    if (std::optional<std::string> error = WriteFile(cl.path, image))
      result.failures.push_back(*error);
  }
  if (!result.ok()) {
    ReportFailedImage(cl, result, err);
    return 1;
  }
  out << prefix << "ok\n";
  for (const std::string &line : result.report)
    out << "  " << line << "\n";
  return 0;
}

} // namespace

int RunCli(int argc, const char *const *argv, std::ostream &out, std::ostream &err) {
  CommandLine cl;
  if (std::optional<int> status = ParseArgs(argc, argv, cl, out, err))
    return *status;
  if (!Consistent(cl)) {
    PrintUsage(err);
    return 2;
  }
  return cl.volume || cl.ffs ? RunVolumeCli(cl, out, err) : RunImageCli(cl, out, err);
}

} // namespace pecheck
