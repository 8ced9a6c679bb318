// SPDX-License-Identifier: ISC
// end_to_end_test.cpp -- quillmar.exe run as a sysop runs it, beside files that board software holds
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/expected.h"
#include "support/windows_files.h"

namespace quillmar::testing {
namespace {

// A path the build gave, made whole for this system ("/work/x" names the current drive's root).
std::wstring wholePath(const char* path) {
  wchar_t whole[MAX_PATH * 4];
  std::wstring given(path, path + std::strlen(path));
  GetFullPathNameW(given.c_str(), MAX_PATH * 4, whole, nullptr);
  return whole;
}

// The names in the directory, sorted.
std::vector<std::wstring> namesIn(const std::filesystem::path& path) {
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
  Child(const std::wstring& program, const std::wstring& arguments, const TemporaryDirectory& directory,
        const std::wstring& name)
      : outputPath_(directory.path() / (name + L".out")), errorPath_(directory.path() / (name + L".err")) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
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
    std::wstring line = L"\"" + program + L"\" " + arguments;
    BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  directory.path().c_str(), &startup, &process_);
    CloseHandle(output);
    CloseHandle(errors);
    if (!started) throw std::runtime_error("cannot start a child process");
  }
  ~Child() {
    if (process_.hProcess == nullptr) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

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

  std::unique_ptr<Child> hold(const std::filesystem::path& path, const wchar_t* sharing, int seconds) {
    auto holder = std::make_unique<Child>(wholePath(QUILLMAR_HOLDER_EXE),
                                          L"\"" + path.wstring() + L"\" " + sharing + L" " + std::to_wstring(seconds),
                                          directory, L"holder");
    if (!holder->waitForOutput("held")) throw std::runtime_error("the holder did not take the file");
    return holder;
  }
};

TEST_F(EndToEndTest, TheSampleBoardWritesBothBulletinsAndTheConsoleStream) {
  Finished run = runQuillmar();
  EXPECT_EQ(run.status, 0U);
  EXPECT_EQ(run.output, normalRunOutput(10));
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(namesIn(directory.path() / L"build"), (std::vector<std::wstring>{L"LASTTEN.bbs", L"LASTTEN.clr"}));
}

TEST_F(EndToEndTest, ALogHeldWithoutSharingIsPausedOverAndThenRead) {
  auto board = hold(log(), L"none", 5);
  Finished run = runQuillmar();
  EXPECT_EQ(run.status, 0U);
  EXPECT_EQ(run.output, kWorking + kPausing + countsOutput(10) + kClosing);
  EXPECT_NE(run.errors.find("(Windows error 32) (error 70), retry 1 of 3 in 10 seconds\n"), std::string::npos)
      << run.errors;
}

TEST_F(EndToEndTest, ABulletinHeldWithoutSharingDeletionForTheWholeRunKeepsTheOldPair) {
  writeFile(bulletin(L".clr"), "old colour");
  writeFile(bulletin(L".bbs"), "old plain");
  auto node = hold(bulletin(L".clr"), L"read-write", 60);
  Finished run = runQuillmar();
  EXPECT_EQ(run.status, 1U);
  EXPECT_EQ(run.output, kWorking + times(3, kPausing) + kAborting);
  EXPECT_EQ(readFile(bulletin(L".clr")), "old colour");
  EXPECT_EQ(readFile(bulletin(L".bbs")), "old plain");
  EXPECT_EQ(namesIn(directory.path() / L"build"), (std::vector<std::wstring>{L"LASTTEN.bbs", L"LASTTEN.clr"}));
}

TEST_F(EndToEndTest, AMissingConfigurationIsReportedWithStatusOne) {
  Finished run = runQuillmar(L"nowhere.cfg");
  EXPECT_EQ(run.status, 1U);
  EXPECT_EQ(run.output, kNotFound);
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
