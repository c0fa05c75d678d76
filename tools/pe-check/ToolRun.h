// SPDX-License-Identifier: BSD-2-Clause-Patent
// Running the pe-check executable as a build step does, and a scratch directory per test for
// the files it checks and rewrites.
#pragma once

#include "TestData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pecheck::testdata {

struct RunResult {
  int status; // Exit status, or -1 if the tool did not exit normally (crash, abort).
  std::string output;
};

// Runs the tool with `args`, its standard output and error together in `output`.
inline RunResult RunTool(const std::vector<std::string> &args) {
  std::string command = "'" PE_CHECK_EXE "'";
  for (const std::string &arg : args) {
    if (arg.find('\'') != std::string::npos)
      throw std::runtime_error("argument contains a quote: " + arg);
    command += " '" + arg + "'";
  }
  command += " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    throw std::runtime_error("popen failed for " + command);
  std::string output;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
    output.append(buf, n);
  int raw = pclose(pipe);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output};
}

inline bool NoSanitizerReport(const std::string &output) {
  return output.find("Sanitizer") == std::string::npos &&
         output.find("runtime error") == std::string::npos;
}

inline void WriteAll(const std::filesystem::path &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Per-test scratch directory.
class PeCheckTest : public testing::Test {
protected:
  void SetUp() override {
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name) {
      if (c == '/')
        c = '_';
    }
    dir_ = std::filesystem::temp_directory_path() /
           ("pe-check-test-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ASSERT_FALSE(TinyImage().empty()) << "cannot read " << PE_CHECK_TINY_IMAGE;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

} // namespace pecheck::testdata
