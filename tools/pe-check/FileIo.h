// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whole-file reads and replacing writes for the tool's inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pecheck {

// Reads the regular file at `path` into `data`; the reason on failure. Files beyond a size no
// firmware file reaches are refused rather than allocated.
std::optional<std::string> ReadFile(const std::string &path, std::vector<uint8_t> &data);

// Writes through a temporary file and renames it over `path`, so an interrupted write never
// leaves a half-written file behind; the reason on failure.
std::optional<std::string> WriteFile(const std::string &path, const std::vector<uint8_t> &data);

} // namespace pecheck
