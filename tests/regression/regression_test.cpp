// SPDX-License-Identifier: ISC
// regression_test.cpp -- the fuzz corpus replayed through the same checks
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run_checks.h"

namespace quillmar::fuzzing {
namespace {

namespace fs = std::filesystem;

std::string bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of a directory in name order; none when it does not exist.
std::vector<fs::path> filesIn(const fs::path& directory) {
  std::vector<fs::path> files;
  if (!fs::is_directory(directory)) return files;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

using Check = CheckedRun (*)(std::string_view);

void expectEveryInputHolds(const std::string& harness, Check check) {
  std::vector<fs::path> inputs = filesIn(fs::path(QUILLMAR_FUZZ_CORPUS) / harness);
  std::vector<fs::path> found = filesIn(fs::path(QUILLMAR_REGRESSION_INPUTS) / harness);
  inputs.insert(inputs.end(), found.begin(), found.end());
  ASSERT_FALSE(inputs.empty()) << "no inputs for " << harness;
  for (const fs::path& input : inputs) {
    CheckedRun checked = check(bytesOf(input));
    EXPECT_EQ(checked.broken, "") << input;
    EXPECT_TRUE(checked.status == 0 || checked.status == 1) << input << ": status " << checked.status;
  }
}

TEST(FuzzRegressionTest, EveryConfigInputKeepsTheRunChecks) { expectEveryInputHolds("config", checkConfigInput); }

TEST(FuzzRegressionTest, EveryLogInputKeepsTheRunChecks) { expectEveryInputHolds("log", checkLogInput); }

// The seeds reach both ends of a run, so the checks of a normal run and of a failed one are
// both exercised and not skipped by a board that always fails early.
TEST(FuzzRegressionTest, SeedsReachTheOutcomeTheyStandFor) {
  struct Seed {
    const char* harness;
    const char* name;
    int status;
  };
  const Seed seeds[] = {
      {"config", "four_lines", 0},        {"config", "exclusions", 0}, {"config", "quoted_line_ends", 0},
      {"config", "busy_log", 0},          {"config", "new_log", 0},    {"config", "three_lines", 1},
      {"config", "lf_only", 1},           {"config", "held_log", 1},   {"config", "read_only_bulletin", 1},
      {"config", "missing_directory", 1}, {"log", "three_entries", 0}, {"log", "twelve_entries_cls", 0},
      {"log", "longer_than_tail", 0},     {"log", "missing_using", 1}, {"log", "missing_call", 1},
  };
  for (const Seed& seed : seeds) {
    std::string bytes = bytesOf(fs::path(QUILLMAR_FUZZ_CORPUS) / seed.harness / seed.name);
    Check check = std::string(seed.harness) == "config" ? checkConfigInput : checkLogInput;
    EXPECT_EQ(check(bytes).status, seed.status) << seed.harness << "/" << seed.name;
  }
}

}  // namespace
}  // namespace quillmar::fuzzing
