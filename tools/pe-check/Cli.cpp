// SPDX-License-Identifier: BSD-2-Clause-Patent
// The command line: options, reading and (with --fix) rewriting the image, and the report.
#include "FileIo.h"
#include "PeCheck.h"

#include <charconv>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

namespace pecheck {
namespace {

void PrintUsage(std::ostream &os) {
  os << "usage: pe-check [--fix] [--subsystem N] [--max-file-size BYTES] [--headers-only] IMAGE\n"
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
}

template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  T value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::optional<uint16_t> ParseSubsystem(std::string_view text) {
  std::optional<unsigned> value = ParseNumber<unsigned>(text);
  if (!value || *value > std::numeric_limits<uint16_t>::max())
    return std::nullopt;
  return static_cast<uint16_t>(*value);
}

std::optional<uint64_t> ParseFileSize(std::string_view text) {
  std::optional<uint64_t> value = ParseNumber<uint64_t>(text);
  if (!value || *value == 0)
    return std::nullopt;
  return value;
}

// Checks FILE as a firmware volume or a lone firmware file and prints what it holds.
int RunVolumeCli(bool volume, const std::string &path, const std::string &imagePath,
                 const std::string &version, const std::string &file, std::ostream &out,
                 std::ostream &err) {
  const std::string prefix = "pe-check: " + path + ": ";
  std::vector<uint8_t> data, image;
  if (std::optional<std::string> error = ReadFile(path, data)) {
    err << prefix << *error << "\n";
    return 1;
  }
  VolumeOptions options;
  options.version = version;
  options.file = file;
  if (!imagePath.empty()) {
    if (std::optional<std::string> error = ReadFile(imagePath, image)) {
      err << "pe-check: " << imagePath << ": " << *error << "\n";
      return 1;
    }
    options.image = &image;
  }
  VolumeResult result = volume ? CheckVolume(data, options) : CheckFirmwareFile(data, options);
  std::ostream &os = result.ok() ? out : err;
  for (const std::string &failure : result.failures)
    os << prefix << failure << "\n";
  if (result.ok())
    os << prefix << "ok\n";
  for (const std::string &line : result.report)
    os << "  " << line << "\n";
  return result.ok() ? 0 : 1;
}

} // namespace

int RunCli(int argc, const char *const *argv, std::ostream &out, std::ostream &err) {
  Options options;
  std::string path, imagePath, version, file;
  bool volume = false, ffs = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view> subsystemArg, sizeArg, imageArg, versionArg, fileArg;
    // An option with a value, as "--name VALUE" or "--name=VALUE": true when arg is that
    // option, with its value in `value`, or with `missing` set when it has none.
    bool missing = false;
    auto takes = [&](std::string_view name, std::optional<std::string_view> &value) {
      if (arg == name) {
        missing = i + 1 >= argc;
        if (!missing)
          value = argv[++i];
        return true;
      }
      if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
          arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        return true;
      }
      return false;
    };
    if (arg == "--fix") {
      options.fix = true;
    } else if (arg == "--headers-only") {
      options.headersOnly = true;
    } else if (arg == "--help" || arg == "-h") {
      PrintUsage(out);
      return 0;
    } else if (arg == "--volume") {
      volume = true;
    } else if (arg == "--ffs") {
      ffs = true;
    } else if (takes("--image", imageArg) || takes("--version", versionArg) ||
               takes("--file", fileArg) ||
               takes("--subsystem", subsystemArg) || takes("--max-file-size", sizeArg)) {
      if (missing) {
        err << "pe-check: " << arg << " needs a value\n";
        return 2;
      }
      if (imageArg)
        imagePath = *imageArg;
      if (versionArg)
        version = *versionArg;
      if (fileArg)
        file = *fileArg;
    } else if (!arg.empty() && arg[0] == '-') {
      err << "pe-check: unknown option '" << arg << "'\n";
      PrintUsage(err);
      return 2;
    } else if (path.empty()) {
      path = arg;
    } else {
      err << "pe-check: more than one image given\n";
      PrintUsage(err);
      return 2;
    }
    if (subsystemArg) {
      std::optional<uint16_t> value = ParseSubsystem(*subsystemArg);
      if (!value) {
        err << "pe-check: invalid subsystem '" << *subsystemArg << "'\n";
        return 2;
      }
      options.subsystem = *value;
    }
    if (sizeArg) {
      std::optional<uint64_t> value = ParseFileSize(*sizeArg);
      if (!value) {
        err << "pe-check: invalid file size '" << *sizeArg << "' (a positive number of bytes)\n";
        return 2;
      }
      options.maxFileSize = *value;
    }
  }
  if (path.empty() || (volume && ffs) || (!volume && !file.empty()) ||
      (!volume && !ffs && (!imagePath.empty() || !version.empty()))) {
    PrintUsage(err);
    return 2;
  }
  if (volume || ffs)
    return RunVolumeCli(volume, path, imagePath, version, file, out, err);

  const std::string prefix = "pe-check: " + path + ": ";
  std::vector<uint8_t> image;
  if (std::optional<std::string> error = ReadFile(path, image)) {
    err << prefix << *error << "\n";
    return 1;
  }

  Result result = CheckImage(image, options);
  if (result.ok() && result.machineRewritten) {
    if (std::optional<std::string> error = WriteFile(path, image))
      result.failures.push_back(*error);
  }
  if (!result.ok()) {
    for (const std::string &failure : result.failures)
      err << prefix << failure << "\n";
    // Over budget but well-formed: show where the bytes go.
    for (const std::string &line : result.report)
      err << prefix << "  " << line << "\n";
    if (options.fix) {
      // Leave nothing that a later build step could mistake for a good image.
      std::error_code ec;
      if (std::filesystem::remove(path, ec))
        err << prefix << "deleted because the checks failed\n";
      else if (ec)
        err << prefix << "could not delete the failed image: " << ec.message() << "\n";
    }
    return 1;
  }
  out << prefix << "ok\n";
  for (const std::string &line : result.report)
    out << "  " << line << "\n";
  return 0;
}

} // namespace pecheck
