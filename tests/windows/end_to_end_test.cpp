// SPDX-License-Identifier: ISC
// end_to_end_test.cpp -- quillmar.exe run as a sysop runs it, beside files that board software holds
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/expected.h"
#include "support/windows_files.h"

namespace quillmar::testing {
namespace {

// A path the build gave, made whole for this system ("/work/x" names the current drive's root).
std::wstring wholePath(const char* path) {
  // Four times MAX_PATH leaves room for paths longer than the classic 260 characters, 1040 in all.
  wchar_t whole[MAX_PATH * 4];
  std::wstring given(path, path + std::strlen(path));
  GetFullPathNameW(given.c_str(), MAX_PATH * 4, whole, nullptr);
  return whole;
}

// The names in the directory, sorted.
std::vector<std::wstring> namesIn(const std::filesystem::path& path) {
  // Directory iteration has no promised order, so the sort is what lets the tests compare the
  // result with a fixed list by ==.
  std::vector<std::wstring> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct Finished {
  DWORD status = 0;
  std::string output;
  std::string errors;
};

// A child process with its standard output and error in files of the directory.
class Child {
 public:
  // Starts the program at once, with the directory as its current directory, so relative arguments
  // resolve inside it. The name picks the two capture files, so children alive together in one
  // directory need different names.
  Child(const std::wstring& program, const std::wstring& arguments, const TemporaryDirectory& directory,
        const std::wstring& name)
      : outputPath_(directory.path() / (name + L".out")), errorPath_(directory.path() / (name + L".err")) {
    // The TRUE makes both file handles inheritable. The child receives them only because
    // CreateProcessW is also told to inherit handles.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    // FILE_SHARE_READ lets waitForOutput open the file while the child is still writing to it.
    HANDLE output = CreateFileW(outputPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE errors = CreateFileW(errorPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = output;
    startup.hStdError = errors;
    // The quotes keep a program path with spaces as one argument. CreateProcessW may write into
    // the command line, so it gets a mutable string of its own.
    std::wstring line = L"\"" + program + L"\" " + arguments;
    BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  directory.path().c_str(), &startup, &process_);
    // The child has its own inherited copies by now. Closing these before the check releases them
    // when the start fails too.
    CloseHandle(output);
    CloseHandle(errors);
    if (!started) throw std::runtime_error("cannot start a child process");
  }
  // A child still running is ended, not waited for, so a holder started for 60 seconds lets go of
  // its file when its test is done with it.
  ~Child() {
    if (process_.hProcess == nullptr) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits without a time limit and reads the files only after the exit, when the output is
  // complete.
  Finished wait() {
    WaitForSingleObject(process_.hProcess, INFINITE);
    Finished finished;
    GetExitCodeProcess(process_.hProcess, &finished.status);
    finished.output = readFile(outputPath_);
    finished.errors = readFile(errorPath_);
    return finished;
  }

  // Waits until the child has written the text to its standard output, for ten seconds at most.
  bool waitForOutput(const std::string& text) {
    for (int tries = 0; tries < 1000; ++tries) {
      if (readFile(outputPath_).find(text) != std::string::npos) return true;
      // The wait on the process doubles as the pause between reads: 1000 tries of 10 ms make the
      // ten seconds, and a child that exits ends them early.
      if (WaitForSingleObject(process_.hProcess, 10) != WAIT_TIMEOUT) return false;
    }
    return false;
  }

 private:
  std::filesystem::path outputPath_;
  std::filesystem::path errorPath_;
  PROCESS_INFORMATION process_{};
};

// A copy of the sample board in a fresh directory, with build/ beside it for its bulletins.
class EndToEndTest : public ::testing::Test {
 protected:
  TemporaryDirectory directory;

  // build/ starts empty, so whatever namesIn finds there was put there by the test or the run.
  void SetUp() override {
    std::filesystem::path examples = wholePath(QUILLMAR_EXAMPLES);
    std::filesystem::create_directories(directory.path() / L"examples" / L"board");
    std::filesystem::create_directories(directory.path() / L"build");
    std::filesystem::copy_file(examples / L"sample.cfg", directory.path() / L"examples" / L"sample.cfg");
    std::filesystem::copy_file(examples / L"board" / L"callers.log",
                               directory.path() / L"examples" / L"board" / L"callers.log");
  }

  std::filesystem::path log() const { return directory.path() / L"examples" / L"board" / L"callers.log"; }
  std::filesystem::path bulletin(const wchar_t* extension) const {
    return directory.path() / L"build" / (std::wstring(L"LASTTEN") + extension);
  }

  Finished runQuillmar(const std::wstring& arguments = L"examples\\sample.cfg") {
    return Child(wholePath(QUILLMAR_EXE), arguments, directory, L"quillmar").wait();
  }

  // Starts the holder program with the arguments and waits until it says it holds what it was
  // asked to.
  std::unique_ptr<Child> holder(const std::wstring& arguments, const std::string& said = "held") {
    auto started = std::make_unique<Child>(wholePath(QUILLMAR_HOLDER_EXE), arguments, directory, L"holder");
    if (!started->waitForOutput(said)) throw std::runtime_error("the holder did not take the file");
    return started;
  }

  std::unique_ptr<Child> hold(const std::filesystem::path& path, const wchar_t* sharing, int seconds,
                              const wchar_t* access = L"read-write") {
    return holder(L"hold \"" + path.wstring() + L"\" " + sharing + L" " + std::to_wstring(seconds) + L" " + access);
  }

  // The bulletins of a run of the sample board, as every run of it makes them.
  std::pair<std::string, std::string> sampleBulletins() {
    Finished run = runQuillmar();
    if (run.status != 0) throw std::runtime_error("the sample board failed: " + run.errors);
    return {readFile(bulletin(L".clr")), readFile(bulletin(L".bbs"))};
  }

  // Writes a configuration beside the sample one for a board of its own, whose newest caller
  // is named as given, and whose bulletins are the base given.
  std::wstring boardOf(const std::string& caller, const std::string& base) {
    const std::wstring name = std::wstring(caller.begin(), caller.end());
    std::filesystem::create_directories(directory.path() / L"boards" / name);
    std::filesystem::copy_file(log(), directory.path() / L"boards" / name / L"callers.log");
    std::ofstream(directory.path() / L"boards" / name / L"callers.log", std::ios::binary | std::ios::app)
        << "CALLER #  9999\r\n   " << caller << " called at 17:13 on 12-22-26 using 14400 baud\r\n"
        << "   Logged off after 1 minutes\r\n";
    const std::wstring config = L"boards\\" + name + L".cfg";
    writeFile(directory.path() / config, base + "\r\nboards\\" + caller + "\r\nThe board\r\ncls\r\n");
    return config;
  }
};

TEST_F(EndToEndTest, TheSampleBoardWritesBothBulletinsAndTheConsoleStream) {
  Finished run = runQuillmar();
  EXPECT_EQ(run.status, 0U);
  EXPECT_EQ(run.output, normalRunOutput(10));
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(namesIn(directory.path() / L"build"),
            (std::vector<std::wstring>{L".quillmar.lock", L"LASTTEN.bbs", L"LASTTEN.clr"}));
}

TEST_F(EndToEndTest, ALogHeldWithoutSharingIsPausedOverAndThenRead) {
  // Five seconds outlast the first attempt but not the ten-second pause after it, so the second
  // attempt succeeds and the output has one pause.
  auto board = hold(log(), L"none", 5);
  Finished run = runQuillmar();
  EXPECT_EQ(run.status, 0U);
  EXPECT_EQ(run.output, kWorking + kPausing + countsOutput(10) + kClosing);
  EXPECT_NE(run.errors.find("(Windows error 32) (error 70), retry 1 of 3 in 10 seconds\n"), std::string::npos)
      << run.errors;
}

const std::vector<std::wstring> kBulletinsAndLock = {L".quillmar.lock", L"LASTTEN.bbs", L"LASTTEN.clr"};

// A node showing the bulletin opens it as C's fopen does: for reading, sharing reading and
// writing but not deletion. The run rewrites that bulletin in place and replaces the other.
TEST_F(EndToEndTest, ABulletinThatANodeShowsIsRewrittenInPlace) {
  const auto [colour, plain] = sampleBulletins();
  writeFile(bulletin(L".clr"), "old colour");
  writeFile(bulletin(L".bbs"), "old plain");
  auto node = hold(bulletin(L".bbs"), L"read-write", 60, L"read");
  Finished run = runQuillmar();
  EXPECT_EQ(run.status, 0U) << run.errors;
  EXPECT_EQ(run.output, normalRunOutput(10));
  EXPECT_EQ(readFile(bulletin(L".clr")), colour);
  EXPECT_EQ(readFile(bulletin(L".bbs")), plain);
  EXPECT_EQ(namesIn(directory.path() / L"build"), kBulletinsAndLock);
}

TEST_F(EndToEndTest, ABulletinHeldWithoutSharingWritingForTheWholeRunKeepsTheOldPair) {
  writeFile(bulletin(L".clr"), "old colour");
  writeFile(bulletin(L".bbs"), "old plain");
  auto node = hold(bulletin(L".clr"), L"read", 60, L"read");
  Finished run = runQuillmar();
  EXPECT_EQ(run.status, 1U);
  EXPECT_EQ(run.output, kWorking + times(3, kPausing) + kAborting);
  EXPECT_EQ(readFile(bulletin(L".clr")), "old colour");
  EXPECT_EQ(readFile(bulletin(L".bbs")), "old plain");
  EXPECT_EQ(namesIn(directory.path() / L"build"), (std::vector<std::wstring>{L"LASTTEN.bbs", L"LASTTEN.clr"}));
}

// The holder takes ".bbs" once both new files exist, while it keeps the commit waiting, and
// lets go within the first pause: the commit changed nothing, and its retry replaces both.
TEST_F(EndToEndTest, ABulletinFoundHeldAtTheCommitIsReplacedOnceItsHolderLetsGo) {
  const auto [colour, plain] = sampleBulletins();
  writeFile(bulletin(L".clr"), "old colour");
  writeFile(bulletin(L".bbs"), "old plain");
  auto board = holder(
      L"hold-in-commit \"" + (directory.path() / L"build").wstring() + L"\" \"" + bulletin(L".bbs").wstring() + L"\" 3",
      "locked");
  Finished finished = Child(wholePath(QUILLMAR_EXE), L"examples\\sample.cfg", directory, L"quillmar").wait();
  EXPECT_EQ(finished.status, 0U) << finished.errors;
  EXPECT_EQ(finished.output, kWorking + countsOutput(10) + kPausing + kClosing);
  EXPECT_NE(finished.errors.find("LASTTEN.bbs: cannot replace: "), std::string::npos) << finished.errors;
  EXPECT_EQ(readFile(bulletin(L".clr")), colour);
  EXPECT_EQ(readFile(bulletin(L".bbs")), plain);
  EXPECT_EQ(namesIn(directory.path() / L"build"), kBulletinsAndLock);
}

// Another run that keeps the commit lock: the run waits for it rather than passing it by.
TEST_F(EndToEndTest, ACommitWaitsForTheLockThatAnotherRunHolds) {
  sampleBulletins();
  auto otherRun = holder(L"lock \"" + (directory.path() / L"build").wstring() + L"\" 4");
  const ULONGLONG start = GetTickCount64();
  Finished run = runQuillmar();
  EXPECT_EQ(run.status, 0U) << run.errors;
  EXPECT_GE(GetTickCount64() - start, 3000U) << "committed while the lock was held";
  EXPECT_EQ(run.output, normalRunOutput(10));
}

// Runs started together on the same bulletins, each of a board of its own: every one commits,
// the pair is one run's, and nothing is left beside it. QUILLMAR_LOAD_RUNS sets how many.
TEST_F(EndToEndTest, RunsStartedTogetherAllCommitAPairOfOneRun) {
  const char* asked = std::getenv("QUILLMAR_LOAD_RUNS");
  const int count = asked != nullptr ? std::atoi(asked) : 20;
  std::wstring configs;
  for (int i = 0; i < count; ++i) configs += L" " + boardOf("RUNNER" + std::to_string(i), "build\\LASTTEN");
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "on an existing pair" : "on a fresh board");
    if (!existing) std::filesystem::remove_all(directory.path() / L"build");
    std::filesystem::create_directories(directory.path() / L"build");
    Finished runs = Child(wholePath(QUILLMAR_HOLDER_EXE), L"runs \"" + wholePath(QUILLMAR_EXE) + L"\"" + configs,
                          directory, L"runs")
                        .wait();
    EXPECT_EQ(runs.output.substr(0, runs.output.find('\n')), "failed 0") << runs.output << runs.errors;
    const std::string colour = readFile(bulletin(L".clr"));
    const std::string plain = readFile(bulletin(L".bbs"));
    const std::size_t named = plain.find("RUNNER");
    ASSERT_NE(named, std::string::npos);
    const std::string newest = plain.substr(named, plain.find(' ', named) - named);
    EXPECT_NE(colour.find(newest + " "), std::string::npos) << "a mixed pair";
    EXPECT_EQ(namesIn(directory.path() / L"build"), kBulletinsAndLock);
  }
}

// A reader that opens the bulletin over and over while runs replace it, sharing everything as
// a reader that lets the file be replaced does: it finds the old bulletin or the new one,
// never none (in one step with POSIX semantics; under Wine, which has no such rename, by
// MoveFileExW between two of the reader's opens).
TEST_F(EndToEndTest, AReaderNeverFindsTheBulletinMissing) {
  sampleBulletins();
  Child reader(wholePath(QUILLMAR_HOLDER_EXE), L"read-loop \"" + bulletin(L".clr").wstring() + L"\" 4", directory,
               L"reader");
  const ULONGLONG start = GetTickCount64();
  int runs = 0;
  while (GetTickCount64() - start < 3500) {
    EXPECT_EQ(runQuillmar().status, 0U);
    ++runs;
  }
  Finished read = reader.wait();
  EXPECT_NE(read.output.find(" missing 0\n"), std::string::npos) << read.output << " during " << runs << " runs";
}

// The whole command line after the program's name is the path, inner blanks and all.
TEST_F(EndToEndTest, TheCommandLineKeepsItsInnerBlanks) {
  writeFile(directory.path() / L"my  board.cfg", "build\\LASTTEN\r\nexamples\\board\r\nThe board\r\ncls\r\n");
  Finished run = runQuillmar(L" my  board.cfg");
  EXPECT_EQ(run.status, 0U) << run.errors;
  EXPECT_EQ(run.output, normalRunOutput(10));
}

TEST_F(EndToEndTest, AMissingConfigurationIsReportedWithStatusOne) {
  Finished run = runQuillmar(L"nowhere.cfg");
  EXPECT_EQ(run.status, 1U);
  EXPECT_EQ(run.output, kNotFound);
  // The name was given in lower case, and the message shows it in capitals.
  EXPECT_NE(run.errors.find("config file \"NOWHERE.CFG\""), std::string::npos) << run.errors;
}

// The usage ends in how an interrupted run's status reads on Windows, not in signal numbers,
// and sends the reader to the zip's README.txt, as there is no manual page.
TEST_F(EndToEndTest, TheHelpSaysHowAnInterruptedRunEndsAndWhereToReadMore) {
  Finished run = runQuillmar(L"--help");
  EXPECT_EQ(run.status, 0U);
  EXPECT_EQ(run.output, usageText("0xC000013A after Ctrl-C", "README.txt"));
  EXPECT_EQ(run.errors, "");
}

}  // namespace
}  // namespace quillmar::testing
