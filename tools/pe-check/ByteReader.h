// SPDX-License-Identifier: BSD-2-Clause-Patent
// Bounds-checked little-endian reads from a file held in memory, and the hex formatting of the
// tool's messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace pecheck {

// Digits is a minimum width padded with zeros, so Hex(0x1C2, 4) gives "0x01C2" and a larger value
// simply grows longer. A full 64-bit value takes 19 characters with the prefix and terminator,
// which fits the buffer.
inline std::string Hex(uint64_t value, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return buf;
}

inline std::string Hex8(uint64_t value) {
  return Hex(value, 8);
}
inline std::string Hex4(uint64_t value) {
  return Hex(value, 4);
}

// Thrown only if a read slips past the explicit range checks; turned into a failure line.
struct ReadPastEnd : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Keeps a reference, not a copy, so the vector must outlive the reader.
class ByteReader {
public:
  explicit ByteReader(const std::vector<uint8_t> &data) : data_(data) {}

  uint64_t size() const { return data_.size(); }

  // Subtracting only after the offset test avoids the wrap that offset + length could have. In a
  // 10-byte file, offset 8 allows length 2 but not 3, and offset 10 allows only length 0.
  bool Has(uint64_t offset, uint64_t length) const {
    return offset <= data_.size() && length <= data_.size() - offset;
  }

  uint8_t U8(uint64_t offset) const {
    Require(offset, 1);
    return data_[offset];
  }
  uint16_t U16(uint64_t offset) const {
    Require(offset, 2);
    return static_cast<uint16_t>(data_[offset] | data_[offset + 1] << 8);
  }
  uint32_t U24(uint64_t offset) const {
    Require(offset, 3);
    return static_cast<uint32_t>(data_[offset] | data_[offset + 1] << 8 | data_[offset + 2] << 16);
  }
  uint32_t U32(uint64_t offset) const {
    Require(offset, 4);
    // Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 as an
    // int would reach the sign bit.
    return static_cast<uint32_t>(data_[offset]) | static_cast<uint32_t>(data_[offset + 1]) << 8 |
           static_cast<uint32_t>(data_[offset + 2]) << 16 |
           static_cast<uint32_t>(data_[offset + 3]) << 24;
  }

  uint64_t U64(uint64_t offset) const {
    // Checks all eight bytes first, so a failure names the whole read and its starting offset
    // rather than one half.
    Require(offset, 8);
    return static_cast<uint64_t>(U32(offset)) | static_cast<uint64_t>(U32(offset + 4)) << 32;
  }

private:
  void Require(uint64_t offset, uint64_t length) const {
    if (!Has(offset, length)) {
      throw ReadPastEnd("read of " + std::to_string(length) + " bytes at file offset " +
                        Hex8(offset) + " is past the end of the file (" +
                        std::to_string(data_.size()) + " bytes)");
    }
  }

  const std::vector<uint8_t> &data_;
};

} // namespace pecheck
