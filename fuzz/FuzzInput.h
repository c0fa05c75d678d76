// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reads a fuzzer's input as a stream of numbers; past the end it gives zeros.
#pragma once

#include <cstddef>
#include <cstdint>

class FuzzInput {
public:
  FuzzInput(const uint8_t *Data, size_t Size) : Data(Data), Size(Size) {}

  bool More() const { return Position < Size; }
  uint8_t Byte() { return Position < Size ? Data[Position++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t Long() { return static_cast<uint32_t>(Word() | static_cast<uint32_t>(Word()) << 16); }

private:
  const uint8_t *Data;
  size_t Size;
  size_t Position = 0;
};
