// SPDX-License-Identifier: BSD-2-Clause-Patent
// Tests for the settings record: found in the tiny image, which carries one written out by hand
// (version 9.8.7, port=3 eoi=1); each malformed copy of it refused with its reason; and a
// version string compared with a record word by word.
#include "PeCheck.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace pecheck::testdata;

// The record's offset in the image, found by its signature.
size_t RecordAt(const Bytes &image) {
  // The array includes the closing NUL, so all 8 bytes of the signature are searched for.
  const char signature[] = "LSDSET1";
  auto found = std::search(image.begin(), image.end(), signature, signature + sizeof signature);
  // An ASSERT cannot be used in a function that returns a value. If the signature is missing, the
  // offset returned is the image's size, and the callers' at() then throws instead of writing past
  // the end.
  EXPECT_NE(found, image.end());
  return static_cast<size_t>(found - image.begin());
}

// Takes its own copy, so the shared TinyImage() stays as it was read. The fix is on because the
// image is linked with machine 0x01C4, which fails the checks without it.
pecheck::Result Check(Bytes image) {
  pecheck::Options options;
  options.fix = true;
  return pecheck::CheckImage(image, options);
}

TEST(SettingsRecordTest, TheImageReportsItsRecord) {
  pecheck::Result r = Check(TinyImage());
  ASSERT_TRUE(r.ok()) << Joined(r.failures);
  // The values are those written out in kSettings in testdata/Tiny.cpp; a change there has to be
  // made here too.
  EXPECT_NE(Joined(r.report).find("settings version 9.8.7, port=3 eoi=1\n"), std::string::npos)
      << Joined(r.report);
}

TEST(SettingsRecordTest, AnImageWithoutOneSaysSo) {
  Bytes image = TinyImage();
  // One changed byte of the signature hides the record from the search. An image without a record
  // still passes; only the report says so.
  image.at(RecordAt(image)) = 'X';
  pecheck::Result r = Check(image);
  ASSERT_TRUE(r.ok()) << Joined(r.failures);
  EXPECT_NE(Joined(r.report).find("settings record: none"), std::string::npos);
}

TEST(SettingsRecordTest, RefusesEachMalformedRecord) {
  // Offsets in the record: size 8, count 10, reserved 18; settings from 20, 12 bytes each.
  auto put16 = [](Bytes &b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
  };
  auto name = [](Bytes &b, size_t at, const char(&text)[9]) { std::memcpy(&b.at(at), text, 8); };
  const struct {
    const char *What;
    std::function<void(Bytes &, size_t)> Mutate;
    const char *Expected;
  } Cases[] = {
      {"size one byte more", [&](Bytes &b, size_t r) { put16(b, r + 8, 45); },
       "size 45 does not hold its 2 settings"},
      {"one setting more than its size", [&](Bytes &b, size_t r) { put16(b, r + 10, 3); },
       "size 44 does not hold its 3 settings"},
      {"settings past the image's end",
       [&](Bytes &b, size_t r) { put16(b, r + 8, 20 + 12 * 5000), put16(b, r + 10, 5000); },
       "does not hold its 5000 settings within the image"},
      {"reserved field set", [&](Bytes &b, size_t r) { put16(b, r + 18, 1); },
       "the reserved field is not zero"},
      {"a name of eight letters", [&](Bytes &b, size_t r) { name(b, r + 20, "portport"); },
       "setting 1 has no name of 1 to 7 letters"},
      {"an empty name", [&](Bytes &b, size_t r) { name(b, r + 32, "\0\0\0\0\0\0\0\0"); },
       "setting 2 has no name"},
      {"a capital letter", [&](Bytes &b, size_t r) { name(b, r + 20, "Port\0\0\0\0"); },
       "setting 1 has no name"},
      {"a byte after the padding", [&](Bytes &b, size_t r) { name(b, r + 32, "eoi\0\0\0\0x"); },
       "setting 2 has no name"},
      {"one name twice", [&](Bytes &b, size_t r) { name(b, r + 32, "port\0\0\0\0"); },
       "setting port appears twice"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    Bytes image = TinyImage();
    C.Mutate(image, RecordAt(image));
    pecheck::Result r = Check(image);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(Joined(r.failures).find("settings record at 0x"), std::string::npos)
        << Joined(r.failures);
    EXPECT_NE(Joined(r.failures).find(C.Expected), std::string::npos) << Joined(r.failures);
    EXPECT_TRUE(r.report.empty()) << Joined(r.report);
  }
}

// The record is built by hand, so no image is involved. The four-digit value of rxring shows that
// all the digits after a name are compared.
TEST(SettingsRecordTest, AVersionStringAgreesWithTheRecordWordByWord) {
  pecheck::SettingsRecord record;
  record.major = 9, record.minor = 8, record.patch = 7;
  record.settings = {{"port", 3}, {"eoi", 1}, {"rxring", 2048}};
  // The agreeing cases leave settings out and add spaces. In "9.8.7 eoi1 port4" the first setting
  // is right, which shows that one good word does not end the comparison.
  const struct {
    const char *Version;
    const char *Expected; // "" when it agrees
  } Cases[] = {
      {"9.8.7 port3 eoi1", ""},
      {"9.8.7", ""},
      {"9.8.7  rxring2048 ", ""},
      {"9.8.6 port3", "does not start with the settings record's 9.8.7"},
      {"", "does not start with the settings record's 9.8.7"},
      {"9.8.7 port2", "says port2, the settings record port=3"},
      {"9.8.7 port03", "says port03, the settings record port=3"},
      {"9.8.7 eoi1 port4", "says port4"},
      {"9.8.7 baud115200", "\"baud115200\" names no setting of the record"},
      {"9.8.7 port", "\"port\" names no setting"},
      {"9.8.7 3", "\"3\" names no setting"},
  };
  for (const auto &C : Cases) {
    std::string problem = pecheck::VersionDisagrees(record, C.Version);
    // Searching for an empty string succeeds in any text, so agreement has to be tested by
    // equality.
    if (*C.Expected == '\0') {
      EXPECT_EQ(problem, "") << C.Version;
    } else {
      EXPECT_NE(problem.find(C.Expected), std::string::npos) << C.Version << ": " << problem;
    }
  }
}

} // namespace
