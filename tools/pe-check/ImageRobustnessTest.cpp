// SPDX-License-Identifier: BSD-2-Clause-Patent
// In-process robustness of the image checks over truncated and corrupted copies of the tiny ARM
// image (meaningful under AddressSanitizer): every outcome is a report or one-line failures.

#include "ImageLayout.h"
#include "PeCheck.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace pecheck::testdata;

Bytes FixedTinyImage() {
  Bytes image = TinyImage();
  pecheck::Result r = pecheck::CheckImage(image, {.fix = true});
  if (!r.ok())
    throw std::runtime_error("tiny image does not pass: " + r.failures.front());
  return image;
}

void ExpectSingleLineFailures(const pecheck::Result &r, const std::string &what) {
  for (const std::string &f : r.failures) {
    EXPECT_FALSE(f.empty()) << what;
    EXPECT_EQ(f.find('\n'), std::string::npos) << what << ": " << f;
  }
}

// The last section's raw data ends at the end of the file, so every truncation must be rejected.
TEST(PeCheckRobustness, EveryTruncationIsRejected) {
  const Bytes good = FixedTinyImage();
  for (size_t length = 0; length < good.size(); ++length) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    pecheck::Result r = pecheck::CheckImage(cut, {});
    std::string what = "truncated to " + std::to_string(length) + " bytes";
    EXPECT_FALSE(r.ok()) << what;
    EXPECT_TRUE(r.report.empty()) << what;
    ExpectSingleLineFailures(r, what);
  }
}

// Overwrites each header and relocation byte with extreme values. A bad bounds check shows up as
// an AddressSanitizer abort; every outcome must still be either a report or failure lines.
TEST(PeCheckRobustness, CorruptedHeadersAndRelocationsNeverCrash) {
  const Bytes good = FixedTinyImage();
  Layout l = ParseLayout(good);
  std::vector<size_t> offsets;
  for (size_t i = 0; i < Get32(good, l.SizeOfHeaders()) && i < good.size(); ++i)
    offsets.push_back(i);
  size_t relocs = l.FileOffset(Get32(good, l.DirRva(5)));
  for (size_t i = 0; i < Get32(good, l.DirSize(5)); ++i)
    offsets.push_back(relocs + i);

  for (size_t off : offsets) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0xFF}}) {
      if (good[off] == value)
        continue;
      Bytes bad = good;
      bad[off] = value;
      pecheck::Result r = pecheck::CheckImage(bad, {});
      ExpectSingleLineFailures(r, "byte " + std::to_string(off) + " = " + std::to_string(value));
      EXPECT_EQ(r.ok(), !r.report.empty());
    }
  }
}

} // namespace
