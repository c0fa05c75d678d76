// SPDX-License-Identifier: BSD-2-Clause-Patent
// The tests' inputs: the tiny ARM image (as linked, machine 0x01C4) and the firmware file and
// volume that fv-pack made of it, read once each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pecheck::testdata {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadAll(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline const Bytes &TinyImage() {
  static const Bytes image = ReadAll(PE_CHECK_TINY_IMAGE);
  return image;
}
inline const Bytes &TinyVolume() {
  static const Bytes volume = ReadAll(PE_CHECK_TINY_VOLUME);
  return volume;
}
inline const Bytes &TinyFile() {
  static const Bytes file = ReadAll(PE_CHECK_TINY_FFS);
  return file;
}

// Report or failure lines, one a line.
inline std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) {
    text += line + "\n";
  }
  return text;
}

} // namespace pecheck::testdata
