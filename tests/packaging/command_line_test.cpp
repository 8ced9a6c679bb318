// SPDX-License-Identifier: ISC
// command_line_test.cpp -- the built program started as a sysop or a service starts it
// The built program run as a separate process, the way a sysop or a service starts it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "integration/harness.h"
#include "support/expected.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string output;
};

/// Runs the program with the arguments in the directory, with standard input from /dev/null
/// and standard output into a pipe, and returns its exit status and everything it wrote.
Outcome runProgram(const fs::path& directory, const std::vector<std::string>& arguments) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    int nothing = open("/dev/null", O_RDONLY);
    if (nothing < 0 || dup2(nothing, STDIN_FILENO) < 0 || dup2(pipeEnds[1], STDOUT_FILENO) < 0 ||
        chdir(directory.c_str()) != 0) {
      _exit(127);
    }
    close(pipeEnds[0]);
    std::vector<std::string> words = quillmar::integration::programCommand();
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  Outcome outcome;
  char buffer[4096];
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) outcome.output.append(buffer, got);
  close(pipeEnds[0]);
  int raw = 0;
  if (child > 0 && waitpid(child, &raw, 0) == child && WIFEXITED(raw)) outcome.status = WEXITSTATUS(raw);
  return outcome;
}

using quillmar::testing::normalRunOutput;
using quillmar::testing::readFile;
using quillmar::testing::usageText;
using quillmar::testing::writeFile;

class CommandLineTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(testing::TempDir()) / "quillmar-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { fs::remove_all(directory_); }

  fs::path directory_;
};

TEST_F(CommandLineTest, OptionsAreRecognisedOnlyAsTheWholeCommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;
  };
  const Case cases[] = {
      {{"--help"}, 0, usageText("128+N interrupted by signal N", "quillmar(1)")},
      {{"--version"},
       0,
       "quillmar " QUILLMAR_VERSION "\nCopyright (c) 2026 The QUILLMAR developers"
       "\nISC licence: free to use, copy, modify and distribute, without warranty.\n"},
      // With a second word the line is a configuration path, upper-cased, that names no file.
      {{"--help", "me"}, 1, "File not found. Check name of config file.\r\n"},
      {{"--version", "--help"}, 1, "File not found. Check name of config file.\r\n"},
      {{}, 1, "Missing config filename\r\n"},
  };
  for (const Case& c : cases) {
    std::string line = c.arguments.empty() ? "(none)" : c.arguments.front();
    SCOPED_TRACE(line + (c.arguments.size() > 1 ? " " + c.arguments.back() : ""));
    Outcome outcome = runProgram(directory_, c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.output, c.output);
  }
}

TEST_F(CommandLineTest, ConfigurationNamedLikeAnOptionIsReachedWithItsDirectory) {
  // "./--help" is upper-cased to "./--HELP" and still finds the file named in lower case.
  writeFile(directory_ / "--help", "lastten\r\nboard\r\nTest Board\r\ncls\r\n");
  fs::create_directory(directory_ / "board");

  Outcome outcome = runProgram(directory_, {"./--help"});

  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output, normalRunOutput(0));
  std::string filler = " Not enough info since user maintenance";
  std::string body;
  for (int line = 0; line < 10; ++line) body += " " + filler + "\r\n";
  EXPECT_EQ(readFile(directory_ / "lastten.bbs"),
            "\r\n\r\n\x0c\x02\r\n   The last ten callers of Test Board were:\r\n\r\n" + body + "\r\n\x05\x10\x0c\r\n");
  EXPECT_TRUE(fs::exists(directory_ / "board" / "callers.log"));
}

}  // namespace
