// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FileIo.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace pecheck {
namespace {

// Files larger than this are not plausible UEFI images; refuse instead of allocating.
constexpr uintmax_t kMaxFileSize = 256u * 1024 * 1024;

} // namespace

// An empty file succeeds with an empty `data`. The vector is resized before the read, so after a
// failed read it holds nothing usable.
std::optional<std::string> ReadFile(const std::string &path, std::vector<uint8_t> &data) {
  std::error_code ec;
  std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status))
    return "cannot open: " + (ec ? ec.message() : std::string("no such file"));
  if (!std::filesystem::is_regular_file(status))
    return "not a regular file";
  uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec)
    return "cannot get size: " + ec.message();
  if (size > kMaxFileSize)
    return "file is " + std::to_string(size) + " bytes, too large for a UEFI image";
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::string("cannot open: ") + std::strerror(errno);
  data.resize(static_cast<size_t>(size));
  // A file that shrank since its size was taken ends the read early, which sets the fail state.
  if (!file.read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(size)))
    return "cannot read " + std::to_string(size) + " bytes";
  return std::nullopt;
}

std::optional<std::string> WriteFile(const std::string &path, const std::vector<uint8_t> &data) {
  // Beside the target, so the rename stays within one directory; a leftover of the same name is
  // truncated.
  std::string tmp = path + ".pe-check.tmp";
  {
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    if (!file)
      return "cannot create " + tmp + ": " + std::strerror(errno);
    file.write(reinterpret_cast<const char *>(data.data()),
               static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so the test below also catches a write error that shows up only
    // then, before the rename replaces the old file.
    file.close();
    if (!file) {
      std::error_code ignored;
      std::filesystem::remove(tmp, ignored);
      return "cannot write " + tmp;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    // A second code, so that the clean-up does not overwrite the rename's error, which is reported
    // next.
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return "cannot replace the image: " + ec.message();
  }
  return std::nullopt;
}

} // namespace pecheck
