// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the rig's single operations (SerialRig.cpp) and its pre-empted ones
// (SerialRigPreemption.cpp) share: the caller's marked buffers and the text of a byte mismatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/Uefi.h"

namespace rig {

// Bytes past the count a caller's buffer has, each GuardFill, to catch a write beyond it.
constexpr size_t GuardBytes = 16;
constexpr uint8_t GuardFill = 0xC3;

// A caller's buffer of Size bytes and the guard: the complement of each of Marks at its
// position, GuardFill after them. A byte that a Read hands over differs from its mark.
std::vector<uint8_t> MarkedBuffer(const std::vector<uint8_t> &Marks, size_t Size);

// The status of a Read that asked for Want bytes and got Got: the driver's own contract succeeds
// with any byte, the UEFI profile only with the buffer full.
EFI_STATUS ReadStatus(size_t Want, size_t Got);

// Where two byte sequences first differ, for a readable mismatch.
std::string Difference(const std::vector<uint8_t> &Got, const std::vector<uint8_t> &Want);

} // namespace rig
