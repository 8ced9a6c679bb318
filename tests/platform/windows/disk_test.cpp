// SPDX-License-Identifier: ISC
// disk_test.cpp -- the Windows file system on real files: held files, long paths, and the commit steps
#include "platform/windows/disk.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "runtime/commit.h"
#include "support/fakes.h"
#include "support/windows_files.h"

namespace quillmar {
namespace {

using testing::HeldFile;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FaultKind faultOf(const std::function<void()>& act) {
  try {
    act();
  } catch (const FileFault& fault) {
    return fault.kind;
  }
  ADD_FAILURE() << "no fault";
  return FaultKind::other;
}

std::string readWhole(FileReader& file) {
  std::string bytes(static_cast<std::size_t>(file.size()), '\0');
  bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
  return bytes;
}

class WindowsDiskTest : public ::testing::Test {
 protected:
  TemporaryDirectory directory;
  WindowsFileSystem files;
  testing::CommitFakes commitFakes;

  // Writes new contents to the targets and commits them as the run does.
  void commitContents(const std::vector<std::pair<std::string, std::string>>& contents) {
    std::vector<std::unique_ptr<Replacement>> opened;
    std::vector<Replacement*> replacements;
    for (const auto& [name, bytes] : contents) {
      opened.push_back(files.openReplacement(directory.bytes() + "\\" + name));
      opened.back()->write(bytes.data(), bytes.size());
      opened.back()->flush();
      replacements.push_back(opened.back().get());
    }
    commitReplacements(replacements, commitFakes.system());
    for (Replacement* replacement : replacements) EXPECT_TRUE(replacement->leftBehind().empty());
  }
};

TEST_F(WindowsDiskTest, ReadsAFileThatOthersHoldWhileSharingAndRefusesOneHeldWithout) {
  writeFile(directory.path() / L"callers.log", "CALLER #1");
  {
    HeldFile board(directory.path() / L"callers.log", FILE_SHARE_READ | FILE_SHARE_WRITE);
    std::unique_ptr<FileReader> log = files.openForReading(directory.bytes(L"callers.log"), false);
    EXPECT_EQ(readWhole(*log), "CALLER #1");
    log->close();
  }
  HeldFile exclusive(directory.path() / L"callers.log", 0);
  EXPECT_EQ(faultOf([&] { files.openForReading(directory.bytes(L"callers.log"), false); }), FaultKind::lockConflict);
}

TEST_F(WindowsDiskTest, ARangeLockedByAnotherHandleRefusesTheRead) {
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine lets a read pass over a range that another handle locked; only Windows refuses it";
  }
  writeFile(directory.path() / L"callers.log", "CALLER #1 CALLER #2");
  std::unique_ptr<FileReader> log = files.openForReading(directory.bytes(L"callers.log"), false);
  HeldFile board(directory.path() / L"callers.log", kShareAll);
  OVERLAPPED range{};
  ASSERT_TRUE(LockFileEx(board.handle(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 100, 0, &range));
  char bytes[32];
  EXPECT_EQ(faultOf([&] { log->readAt(0, bytes, sizeof bytes); }), FaultKind::lockConflict);
}

TEST_F(WindowsDiskTest, CreatesAMissingLogAndTellsAMissingFileFromAMissingDirectory) {
  std::unique_ptr<FileReader> log = files.openForReading(directory.bytes(L"callers.log"), true);
  EXPECT_EQ(log->size(), 0U);
  EXPECT_EQ(faultOf([&] { files.openForReading(directory.bytes(L"SAMPLE.CFG"), false); }), FaultKind::missingFile);
  EXPECT_EQ(faultOf([&] { files.openForReading(directory.bytes(L"NOWHERE\\callers.log"), true); }),
            FaultKind::missingDirectory);
  EXPECT_EQ(faultOf([&] { files.openForReading(directory.bytes(), false); }), FaultKind::isDirectory);
  EXPECT_EQ(faultOf([&] { files.openReplacement(directory.bytes(L"NUL.clr")); }), FaultKind::notRegularFile);
}

TEST_F(WindowsDiskTest, NamesMatchWithoutRegardToLetterCase) {
  writeFile(directory.path() / L"sample.cfg", "x");
  std::unique_ptr<FileReader> config = files.openForReading(directory.bytes(L"SAMPLE.CFG"), false);
  EXPECT_EQ(readWhole(*config), "x");
}

TEST_F(WindowsDiskTest, ReachesPathsLongerThanMaxPath) {
  std::wstring deep = L"\\\\?\\" + directory.path().wstring();
  std::string given = directory.bytes();
  while (given.size() < 300) {
    deep += L"\\a-directory-name-of-forty-bytes-or-so-x";
    given += "\\a-directory-name-of-forty-bytes-or-so-x";
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  }
  std::unique_ptr<FileReader> log = files.openForReading(given + "\\callers.log", true);
  EXPECT_EQ(log->size(), 0U);
  EXPECT_EQ(log->path(), given + "\\callers.log");
}

TEST_F(WindowsDiskTest, ACommitReplacesThePairAndLeavesNothingBeside) {
  writeFile(directory.path() / L"NEWS.clr", "old colour");
  commitContents({{"NEWS.clr", "new colour"}, {"NEWS.bbs", "new plain"}});
  EXPECT_EQ(readFile(directory.path() / L"NEWS.clr"), "new colour");
  EXPECT_EQ(readFile(directory.path() / L"NEWS.bbs"), "new plain");
  EXPECT_EQ(directory.names(), (std::vector<std::wstring>{L"NEWS.bbs", L"NEWS.clr"}));
}

// A name that leaves too little room for a new file's own suffix: its new files and backups
// carry only the first part of it.
TEST_F(WindowsDiskTest, ABulletinOfTheLongestNamesIsReplaced) {
  for (std::size_t length : {240, 251}) {
    SCOPED_TRACE(length);
    const std::string base(length, 'n');
    const std::wstring wide(length, L'n');
    writeFile(directory.path() / (wide + L".clr"), "old colour");
    commitContents({{base + ".clr", "new colour"}, {base + ".bbs", "new plain"}});
    EXPECT_EQ(readFile(directory.path() / (wide + L".clr")), "new colour");
    EXPECT_EQ(readFile(directory.path() / (wide + L".bbs")), "new plain");
    EXPECT_EQ(directory.names().size(), 2U);
    std::filesystem::remove(directory.path() / (wide + L".clr"));
    std::filesystem::remove(directory.path() / (wide + L".bbs"));
  }
}

TEST_F(WindowsDiskTest, KeepsEveryByteFrom0x80UpInANewFilesName) {
  commitContents({{"\x80\x81\x82\xFF.bbs", "plain"}});
  // The characters of those bytes in code page 437.
  EXPECT_EQ(readFile(directory.path() / L"\u00C7\u00FC\u00E9\u00A0.bbs"), "plain");
}

TEST_F(WindowsDiskTest, ABulletinHeldWithoutSharingDeletionIsRefusedWithNothingLeftBeside) {
  writeFile(directory.path() / L"NEWS.clr", "old");
  HeldFile node(directory.path() / L"NEWS.clr", FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ);
  EXPECT_EQ(faultOf([&] { files.openReplacement(directory.bytes(L"NEWS.clr")); }), FaultKind::lockConflict);
  EXPECT_EQ(directory.names(), std::vector<std::wstring>{L"NEWS.clr"});
}

TEST_F(WindowsDiskTest, ABulletinHeldWhileSharingDeletionIsReplaced) {
  writeFile(directory.path() / L"NEWS.clr", "old");
  HeldFile node(directory.path() / L"NEWS.clr", kShareAll, GENERIC_READ);
  commitContents({{"NEWS.clr", "new"}});
  EXPECT_EQ(readFile(directory.path() / L"NEWS.clr"), "new");
}

TEST_F(WindowsDiskTest, ARolledBackReplacementGivesTheOldContentsBack) {
  writeFile(directory.path() / L"NEWS.clr", "old");
  std::unique_ptr<Replacement> colour = files.openReplacement(directory.bytes(L"NEWS.clr"));
  std::unique_ptr<Replacement> plain = files.openReplacement(directory.bytes(L"NEWS.bbs"));
  colour->write("new", 3);
  colour->flush();
  plain->flush();
  EXPECT_TRUE(colour->keepBackup());
  EXPECT_TRUE(plain->keepBackup()) << "a bulletin still to be created is undone by removing it";
  colour->replace();
  plain->replace();
  EXPECT_EQ(readFile(directory.path() / L"NEWS.clr"), "new");
  plain->restoreBackup();
  colour->restoreBackup();
  colour->discard();
  plain->discard();
  EXPECT_EQ(readFile(directory.path() / L"NEWS.clr"), "old");
  EXPECT_EQ(directory.names(), std::vector<std::wstring>{L"NEWS.clr"});
}

TEST_F(WindowsDiskTest, AnAbandonedReplacementLeavesTheTargetAsItWas) {
  writeFile(directory.path() / L"NEWS.clr", "old");
  std::unique_ptr<Replacement> colour = files.openReplacement(directory.bytes(L"NEWS.clr"));
  colour->write("new", 3);
  Replacement* pending[] = {colour.get()};
  discardReplacements(pending);
  EXPECT_EQ(readFile(directory.path() / L"NEWS.clr"), "old");
  EXPECT_EQ(directory.names(), std::vector<std::wstring>{L"NEWS.clr"});
}

TEST_F(WindowsDiskTest, RemovesTheTemporariesOfProcessesThatNoLongerRun) {
  // Process numbers are multiples of four, so 4294967292 is never that of a running one.
  const std::wstring stale = L".NEWS.clr.4294967292.1a2b";
  const std::wstring staleOtherCase = L".news.CLR.4294967292.ff";
  const std::wstring live = L".NEWS.clr." + std::to_wstring(GetCurrentProcessId()) + L".1a2b";
  writeFile(directory.path() / stale, "left over");
  writeFile(directory.path() / staleOtherCase, "left over");
  writeFile(directory.path() / live, "this run's");
  writeFile(directory.path() / L".NEWS.clr.backup", "not the pattern");
  std::unique_ptr<Replacement> colour = files.openReplacement(directory.bytes(L"NEWS.clr"));
  Replacement* pending[] = {colour.get()};
  discardReplacements(pending);
  EXPECT_EQ(directory.names(), (std::vector<std::wstring>{live, L".NEWS.clr.backup"}));
}

}  // namespace
}  // namespace quillmar
