// SPDX-License-Identifier: ISC
// disk_test.cpp -- the Windows file system on real files: held files, long paths, and the commit steps
#include "platform/windows/disk.h"

#include <aclapi.h>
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

// A handle opened with this sharing refuses no other open by itself, so a conflict in a test that
// uses it comes from a locked range or from a check for open handles, not from the share mode.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Runs the action and gives the kind of the FileFault it throws. Without a fault it records a
// failure and returns FaultKind::other, which no caller here expects, so the caller's comparison
// fails too. Exceptions of other types pass through to the test.
FaultKind faultOf(const std::function<void()>& act) {
  try {
    act();
  } catch (const FileFault& fault) {
    return fault.kind;
  }
  ADD_FAILURE() << "no fault";
  return FaultKind::other;
}

// The buffer takes the reported size, and the count that readAt returns then cuts it, so a short
// read gives a shorter string instead of one padded with zero bytes.
std::string readWhole(FileReader& file) {
  std::string bytes(static_cast<std::size_t>(file.size()), '\0');
  bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
  return bytes;
}

// Tests either commit through commitContents or call the steps of a Replacement by hand to put a
// holder between them. Replacements and held handles are locals of the test body, so they are gone
// before the fixture's directory is destroyed.
class WindowsDiskTest : public ::testing::Test {
 protected:
  TemporaryDirectory directory;
  WindowsFileSystem files;
  testing::CommitFakes commitFakes;

  // Writes new contents to the targets in the directory (this test's own unless another is
  // named) and commits them as the run does.
  void commitContents(const std::vector<std::pair<std::string, std::string>>& contents, std::string in = {}) {
    // The name is appended directly to this prefix, so a caller that names a directory must end it
    // with a backslash, as "Q:\\" does.
    if (in.empty()) in = directory.bytes() + "\\";
    // Owns the replacements while the commit works on plain pointers to them. Growth of this
    // vector moves the unique_ptrs but not the objects, so pointers taken earlier in the loop stay
    // valid.
    std::vector<std::unique_ptr<Replacement>> opened;
    std::vector<Replacement*> replacements;
    for (const auto& [name, bytes] : contents) {
      opened.push_back(files.openReplacement(in + name));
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
    // The missing FILE_SHARE_DELETE does not matter to a reader, which asks for no deletion. The
    // share mode of 0 further down refuses every second open, and that has to come out as
    // lockConflict.
    HeldFile board(directory.path() / L"callers.log", FILE_SHARE_READ | FILE_SHARE_WRITE);
    std::unique_ptr<FileReader> log = files.openForReading(directory.bytes(L"callers.log"), false);
    EXPECT_EQ(readWhole(*log), "CALLER #1");
    log->close();
  }
  HeldFile exclusive(directory.path() / L"callers.log", 0);
  EXPECT_EQ(faultOf([&] { files.openForReading(directory.bytes(L"callers.log"), false); }), FaultKind::lockConflict);
}

// The log is opened before the lock is taken and the holder shares everything, so the open
// succeeds and the fault can come from readAt alone.
TEST_F(WindowsDiskTest, ARangeLockedByAnotherHandleRefusesTheRead) {
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine lets a read pass over a range that another handle locked; only Windows refuses it";
  }
  writeFile(directory.path() / L"callers.log", "CALLER #1 CALLER #2");
  std::unique_ptr<FileReader> log = files.openForReading(directory.bytes(L"callers.log"), false);
  HeldFile board(directory.path() / L"callers.log", kShareAll);
  OVERLAPPED range{};
  // Locks bytes 0 to 99, past the end of the 19-byte file, which Windows permits. The read of up
  // to 32 bytes from offset 0 falls inside that range. LOCKFILE_FAIL_IMMEDIATELY makes a failed
  // setup return instead of waiting.
  ASSERT_TRUE(LockFileEx(board.handle(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 100, 0, &range));
  char bytes[32];
  EXPECT_EQ(faultOf([&] { log->readAt(0, bytes, sizeof bytes); }), FaultKind::lockConflict);
}

// The second argument says whether a missing file is created: true gives an empty log, false gives
// missingFile. It creates no directories, so a path through NOWHERE faults even with true.
TEST_F(WindowsDiskTest, CreatesAMissingLogAndTellsAMissingFileFromAMissingDirectory) {
  std::unique_ptr<FileReader> log = files.openForReading(directory.bytes(L"callers.log"), true);
  EXPECT_EQ(log->size(), 0U);
  EXPECT_EQ(faultOf([&] { files.openForReading(directory.bytes(L"SAMPLE.CFG"), false); }), FaultKind::missingFile);
  EXPECT_EQ(faultOf([&] { files.openForReading(directory.bytes(L"NOWHERE\\callers.log"), true); }),
            FaultKind::missingDirectory);
  EXPECT_EQ(faultOf([&] { files.openForReading(directory.bytes(), false); }), FaultKind::isDirectory);
  // The part before the extension is the name of a DOS device, so the target has to be refused as
  // no regular file, not created under that name.
  EXPECT_EQ(faultOf([&] { files.openReplacement(directory.bytes(L"NUL.clr")); }), FaultKind::notRegularFile);
}

TEST_F(WindowsDiskTest, NamesMatchWithoutRegardToLetterCase) {
  writeFile(directory.path() / L"sample.cfg", "x");
  std::unique_ptr<FileReader> config = files.openForReading(directory.bytes(L"SAMPLE.CFG"), false);
  EXPECT_EQ(readWhole(*config), "x");
}

TEST_F(WindowsDiskTest, ReachesPathsLongerThanMaxPath) {
  // The prefix lifts the MAX_PATH limit for the test's own CreateDirectoryW calls. The path handed
  // to the file system goes without it, so reaching the long path is left to the code under test.
  std::wstring deep = L"\\\\?\\" + directory.path().wstring();
  std::string given = directory.bytes();
  // Each turn adds one level of 40 characters, since CreateDirectoryW makes a single level per
  // call. A start of 60 bytes takes six turns to reach 300, and the log's name then adds 12 more.
  while (given.size() < 300) {
    deep += L"\\a-directory-name-of-forty-bytes-or-so-x";
    given += "\\a-directory-name-of-forty-bytes-or-so-x";
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  }
  std::unique_ptr<FileReader> log = files.openForReading(given + "\\callers.log", true);
  EXPECT_EQ(log->size(), 0U);
  // The reader reports the path as it was given, without any prefix needed to open it.
  EXPECT_EQ(log->path(), given + "\\callers.log");
}

TEST_F(WindowsDiskTest, ACommitReplacesThePairAndLeavesNothingBeside) {
  writeFile(directory.path() / L"NEWS.clr", "old colour");
  commitContents({{"NEWS.clr", "new colour"}, {"NEWS.bbs", "new plain"}});
  EXPECT_EQ(readFile(directory.path() / L"NEWS.clr"), "new colour");
  EXPECT_EQ(readFile(directory.path() / L"NEWS.bbs"), "new plain");
  // One target existed and the other did not, and both end up in place. The lock file stays after
  // a commit. The comparison covers order and number, so a leftover new file or backup would fail
  // it.
  EXPECT_EQ(directory.names(), (std::vector<std::wstring>{L".quillmar.lock", L"NEWS.bbs", L"NEWS.clr"}));
}

// A name that leaves too little room for a new file's own suffix: its new files and backups
// carry only the first part of it.
TEST_F(WindowsDiskTest, ABulletinOfTheLongestNamesIsReplaced) {
  // With the extension the names have 244 and 255 characters. The longest suffix, as in
  // .4294967295.ffffffff63~63, takes 25 and the leading dot one more, so 255 - 26 = 229 characters
  // of a target's name fit uncut.
  for (std::size_t length : {240, 251}) {
    SCOPED_TRACE(length);
    const std::string base(length, 'n');
    const std::wstring wide(length, L'n');
    writeFile(directory.path() / (wide + L".clr"), "old colour");
    commitContents({{base + ".clr", "new colour"}, {base + ".bbs", "new plain"}});
    EXPECT_EQ(readFile(directory.path() / (wide + L".clr")), "new colour");
    EXPECT_EQ(readFile(directory.path() / (wide + L".bbs")), "new plain");
    EXPECT_EQ(directory.names().size(), 3U);
    // Clears the pair for the next length. Otherwise the second count would find the lock file,
    // two old bulletins and two new ones, five names instead of three.
    std::filesystem::remove(directory.path() / (wide + L".clr"));
    std::filesystem::remove(directory.path() / (wide + L".bbs"));
  }
}

// The root of a drive, here a letter mapped to this test's directory, with a short base and the
// longest that leaves room for the extensions.
TEST_F(WindowsDiskTest, ABulletinInTheRootOfADriveIsReplaced) {
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine finds drive letters in its prefix's dosdevices only; windows_drive_root maps one there";
  }
  ASSERT_TRUE(DefineDosDeviceW(0, L"Q:", directory.path().c_str()));
  // Removes the mapping however the test ends, an early return or an exception included, because a
  // drive letter defined this way outlives the process. It stands after the assertion so that a
  // mapping that was never made is not removed.
  struct Unmapped {
    ~Unmapped() { DefineDosDeviceW(DDD_REMOVE_DEFINITION, L"Q:", nullptr); }
  } unmapped;
  for (std::size_t length : {4, 240}) {
    SCOPED_TRACE(length);
    const std::wstring base(length, L'n');
    writeFile(directory.path() / (base + L".clr"), "old colour");
    // The commit goes through the drive letter while the checks below read through the directory's
    // own path, which shows that the files landed in the mapped directory.
    commitContents(
        {{std::string(length, 'n') + ".clr", "new colour"}, {std::string(length, 'n') + ".bbs", "new plain"}}, "Q:\\");
    EXPECT_EQ(readFile(directory.path() / (base + L".clr")), "new colour");
    EXPECT_EQ(readFile(directory.path() / (base + L".bbs")), "new plain");
    EXPECT_EQ(directory.names(), (std::vector<std::wstring>{L".quillmar.lock", base + L".bbs", base + L".clr"}));
    std::filesystem::remove(directory.path() / (base + L".clr"));
    std::filesystem::remove(directory.path() / (base + L".bbs"));
  }
}

TEST_F(WindowsDiskTest, KeepsEveryByteFrom0x80UpInANewFilesName) {
  // The name goes in as bytes and is looked up below as UTF-16, so a conversion through another
  // code page would leave the file under a name that the check does not find.
  commitContents({{"\x80\x81\x82\xFF.bbs", "plain"}});
  // The characters of those bytes in code page 437.
  EXPECT_EQ(readFile(directory.path() / L"\u00C7\u00FC\u00E9\u00A0.bbs"), "plain");
}

// A node showing the bulletin, as C's fopen opens it: shared for reading and writing, not for
// deletion. It reads the new bulletin through the handle it already has.
TEST_F(WindowsDiskTest, ABulletinThatAReaderHoldsWithoutSharingDeletionIsRewrittenInPlace) {
  // The old text has 31 bytes and the new one 10. Rewriting in place must therefore also shorten
  // the file, or the node would read the new text followed by the old one's tail.
  writeFile(directory.path() / L"NEWS.clr", "old colour, longer than the new");
  HeldFile node(directory.path() / L"NEWS.clr", FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ);
  commitContents({{"NEWS.clr", "new colour"}, {"NEWS.bbs", "new plain"}});
  char seen[64] = {};
  DWORD got = 0;
  OVERLAPPED start{};
  // The zeroed OVERLAPPED makes the read start at offset 0 whatever the handle's position. The
  // handle was opened before the commit, so it sees the new text only if the same file was
  // rewritten and not swapped for another.
  ASSERT_TRUE(ReadFile(node.handle(), seen, sizeof seen, &got, &start));
  EXPECT_EQ(std::string(seen, got), "new colour");
  EXPECT_EQ(readFile(directory.path() / L"NEWS.bbs"), "new plain");
  EXPECT_EQ(directory.names(), (std::vector<std::wstring>{L".quillmar.lock", L"NEWS.bbs", L"NEWS.clr"}));
}

// Held without sharing writing: refused at the open, and at the commit, where the new files
// stay for the commit to be made again once the holder lets go.
TEST_F(WindowsDiskTest, ABulletinHeldWithoutSharingWritingIsRefusedAndTheCommitCanBeMadeAgain) {
  writeFile(directory.path() / L"NEWS.clr", "old colour");
  writeFile(directory.path() / L"NEWS.bbs", "old plain");
  {
    HeldFile node(directory.path() / L"NEWS.clr", FILE_SHARE_READ, GENERIC_READ);
    EXPECT_EQ(faultOf([&] { files.openReplacement(directory.bytes(L"NEWS.clr")); }), FaultKind::lockConflict);
  }
  // Both are opened while nobody holds the bulletins, so the conflict below can arise only in the
  // commit.
  std::unique_ptr<Replacement> colour = files.openReplacement(directory.bytes(L"NEWS.clr"));
  std::unique_ptr<Replacement> plain = files.openReplacement(directory.bytes(L"NEWS.bbs"));
  colour->write("new colour", 10);
  plain->write("new plain", 9);
  Replacement* both[] = {colour.get(), plain.get()};
  {
    HeldFile node(directory.path() / L"NEWS.bbs", 0, GENERIC_READ);
    try {
      commitReplacements(both, commitFakes.system());
      ADD_FAILURE() << "committed over a held bulletin";
    } catch (const CommitFailure& failure) {
      EXPECT_EQ(failure.fault.kind, FaultKind::lockConflict);
      EXPECT_EQ(failure.outcome, "");
    }
    // The hold is on the second bulletin, yet the first is still old: the conflict has to be found
    // before either target is changed.
    EXPECT_EQ(readFile(directory.path() / L"NEWS.clr"), "old colour");
    EXPECT_EQ(directory.names().size(), 5U) << "the lock file, the pair and both new files";
  }
  // The same two objects are committed again without another write, so the failed commit must have
  // kept their new files and contents intact.
  commitReplacements(both, commitFakes.system());
  EXPECT_EQ(readFile(directory.path() / L"NEWS.clr"), "new colour");
  EXPECT_EQ(readFile(directory.path() / L"NEWS.bbs"), "new plain");
  EXPECT_EQ(directory.names(), (std::vector<std::wstring>{L".quillmar.lock", L"NEWS.bbs", L"NEWS.clr"}));
}

// A program that takes the second bulletin between the check of both and its replacement: the
// first gets its old contents back and its new file its own name, so that the commit can be
// made again.
TEST_F(WindowsDiskTest, AHoldFoundAfterTheFirstReplacementIsUndoneSoThatTheCommitCanBeMadeAgain) {
  writeFile(directory.path() / L"NEWS.clr", "old colour");
  writeFile(directory.path() / L"NEWS.bbs", "old plain");
  std::unique_ptr<Replacement> colour = files.openReplacement(directory.bytes(L"NEWS.clr"));
  std::unique_ptr<Replacement> plain = files.openReplacement(directory.bytes(L"NEWS.bbs"));
  colour->write("new colour", 10);
  plain->write("new plain", 9);
  // These are a commit's steps made by hand, a backup of both before either is replaced, so that
  // the holder can come in between the two replacements.
  EXPECT_TRUE(colour->keepBackup());
  EXPECT_TRUE(plain->keepBackup());
  colour->replace();
  {
    HeldFile node(directory.path() / L"NEWS.bbs", 0, GENERIC_READ);
    EXPECT_EQ(faultOf([&] { plain->replace(); }), FaultKind::lockConflict);
    // Undoing runs in reverse order and while the holder is still there. restoreBackup has to
    // report success also for the bulletin whose replace was refused.
    EXPECT_TRUE(plain->restoreBackup());
    EXPECT_TRUE(colour->restoreBackup());
  }
  EXPECT_EQ(readFile(directory.path() / L"NEWS.clr"), "old colour");
  Replacement* both[] = {colour.get(), plain.get()};
  commitReplacements(both, commitFakes.system());
  EXPECT_EQ(readFile(directory.path() / L"NEWS.clr"), "new colour");
  EXPECT_EQ(readFile(directory.path() / L"NEWS.bbs"), "new plain");
  EXPECT_EQ(directory.names(), (std::vector<std::wstring>{L".quillmar.lock", L"NEWS.bbs", L"NEWS.clr"}));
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
  // Restoring comes before discarding: it puts the old NEWS.clr back and removes the NEWS.bbs that
  // did not exist before, and discard then clears what is left beside them. No lock file appears
  // in the listing, as the steps are called without commitReplacements.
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

// A new file is a live run's while it is held open, whatever its process number says; a backup
// is removed only under the commit lock.
TEST_F(WindowsDiskTest, RemovesTheTemporariesThatNoRunHoldsOpen) {
  // Carries the number of this very process, which is running, but no handle is open on the file.
  // A check by process number would wrongly keep it.
  const std::wstring stale = L".NEWS.clr." + std::to_wstring(GetCurrentProcessId()) + L".1a2b";
  const std::wstring staleOtherCase = L".news.CLR.4294967292.ff";
  const std::wstring live = L".NEWS.clr.4294967292.1a2b";
  const std::wstring backup = L".NEWS.clr.4294967292.77~0";
  for (const std::wstring& name : {stale, staleOtherCase, live, backup}) writeFile(directory.path() / name, "left");
  writeFile(directory.path() / L".NEWS.clr.backup", "not the pattern");
  // The holder shares deletion too, so a plain delete would go through. The file stays only if the
  // cleanup first finds out that somebody has it open.
  HeldFile liveRun(directory.path() / live, kShareAll);
  {
    std::unique_ptr<Replacement> colour = files.openReplacement(directory.bytes(L"NEWS.clr"));
    Replacement* pending[] = {colour.get()};
    discardReplacements(pending);
  }
  // Opening and discarding a replacement took both stale new files, the one in other letter case
  // included, but left the backup. The commit below removes that as well, while the held file and
  // the name outside the pattern remain.
  EXPECT_EQ(directory.names(), (std::vector<std::wstring>{live, backup, L".NEWS.clr.backup"}));
  commitContents({{"NEWS.clr", "new"}});
  EXPECT_EQ(directory.names(), (std::vector<std::wstring>{live, L".NEWS.clr.backup", L".quillmar.lock", L"NEWS.clr"}));
}

// What the access list of a file lets this account, and everyone or every user, do with it.
struct Access {
  bool selfReads = false;
  bool selfWrites = false;
  bool othersRead = false;
};

// Adds up the allowing entries for this account and for Everyone and Users. It does not work out
// effective access: denying entries and other groups are passed over. If the list can't be read,
// the flags stay false, which an EXPECT_FALSE would accept, so a failure is recorded.
Access accessOf(const std::filesystem::path& path) {
  Access access;
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring name = path.wstring();
  if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                            &descriptor) != ERROR_SUCCESS ||
      list == nullptr) {
    ADD_FAILURE() << "no access list";
    return access;
  }
  HANDLE token = nullptr;
  // Holds a TOKEN_USER with the SID it points to behind it, hence the alignment and the extra
  // room. self points into this buffer and must not outlive it.
  alignas(TOKEN_USER) unsigned char user[256];
  DWORD length = 0;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  GetTokenInformation(token, TokenUser, user, sizeof user, &length);
  CloseHandle(token);
  PSID self = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  PSID everyone = nullptr;
  PSID users = nullptr;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
  AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0, 0, &users);
  // An account may have several entries, so the flags gather over the loop. The entries lie inside
  // descriptor, which is therefore freed only after it.
  for (DWORD i = 0; i < list->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(list, i, reinterpret_cast<void**>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    auto* account = static_cast<PSID>(&allowed->SidStart);
    const bool reads = (allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) != 0;
    if (EqualSid(account, self)) {
      access.selfReads = access.selfReads || reads;
      access.selfWrites = access.selfWrites || (allowed->Mask & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL)) != 0;
    } else if (EqualSid(account, everyone) || EqualSid(account, users)) {
      access.othersRead = access.othersRead || reads;
    }
  }
  FreeSid(everyone);
  FreeSid(users);
  LocalFree(descriptor);
  return access;
}

// Only those who may write the bulletin may open the lock file, and nobody may read it, so that
// no reader of the bulletins can hold it. (Wine adds an entry of its own for the
// administrators, from the file's mode, which is not looked at.)
TEST_F(WindowsDiskTest, TheLockFileMayBeWrittenByTheBulletinsWritersAndReadByNobody) {
  commitContents({{"NEWS.clr", "new"}});
  Access lock = accessOf(directory.path() / L".quillmar.lock");
  // Writing without reading is enough for a run to take the lock, as LockFileEx asks for a handle
  // with either right.
  EXPECT_TRUE(lock.selfWrites);
  EXPECT_FALSE(lock.selfReads);
  EXPECT_FALSE(lock.othersRead);
}

// A bulletin with an access list of its own (here: readable by this account alone) keeps it
// when it is replaced, as ReplaceFileW would keep it.
TEST_F(WindowsDiskTest, ANewBulletinTakesTheAccessListOfTheOldOne) {
  writeFile(directory.path() / L"NEWS.clr", "old");
  std::wstring name = (directory.path() / L"NEWS.clr").wstring();
  HANDLE token = nullptr;
  alignas(TOKEN_USER) unsigned char user[256];
  DWORD length = 0;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &length));
  CloseHandle(token);
  // The descriptor below points to this list and does not copy it, so the buffer has to live until
  // SetFileSecurityW has been called.
  alignas(ACL) unsigned char listBytes[256];
  auto* list = reinterpret_cast<PACL>(listBytes);
  ASSERT_TRUE(InitializeAcl(list, sizeof listBytes, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
  SECURITY_DESCRIPTOR descriptor{};
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE));
  // Marks the list as protected, so that entries inherited from the directory are not added to it
  // and this account's entry stays the only one.
  ASSERT_TRUE(SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
  ASSERT_TRUE(SetFileSecurityW(name.c_str(), DACL_SECURITY_INFORMATION, &descriptor));
  // Makes sure that the setup took effect; the check after the commit would otherwise say nothing
  // about the old list being carried over.
  ASSERT_FALSE(accessOf(directory.path() / L"NEWS.clr").othersRead);
  commitContents({{"NEWS.clr", "new"}});
  EXPECT_EQ(readFile(directory.path() / L"NEWS.clr"), "new");
  Access replaced = accessOf(directory.path() / L"NEWS.clr");
  EXPECT_TRUE(replaced.selfReads);
  EXPECT_FALSE(replaced.othersRead);
}

// The lock file of the directory: one that another program keeps locked or holds open without
// sharing is waited for and then refused as held; one that cannot be used is refused, named.
TEST_F(WindowsDiskTest, ACommitLockThatIsHeldOrCannotBeUsedIsRefused) {
  const std::filesystem::path lockFile = directory.path() / L".quillmar.lock";
  // Made by the test itself so that the holder below can open it with GENERIC_READ; the list of a
  // lock file that a run creates grants this account no reading.
  writeFile(lockFile, "");
  // Makes a fresh commit each time and hands back its failure. A commit that succeeds is recorded
  // and gives FaultKind::other, which none of the checks expects. The replacement ends with the
  // call, and the last listing shows that its new file went too.
  auto commitFault = [&] {
    std::unique_ptr<Replacement> colour = files.openReplacement(directory.bytes(L"NEWS.clr"));
    Replacement* pending[] = {colour.get()};
    try {
      commitReplacements(pending, commitFakes.system());
    } catch (const CommitFailure& failure) {
      return failure;
    }
    ADD_FAILURE() << "committed";
    return CommitFailure{FileFault(FaultKind::other), "", "", ""};
  };
  {
    HeldFile otherRun(lockFile, kShareAll);
    OVERLAPPED first{};
    // Locks just the first byte through a handle that shares everything, so the run can open the
    // file but not lock it. The next holder locks nothing and refuses the open itself; both must
    // come out as lockConflict.
    ASSERT_TRUE(LockFileEx(otherRun.handle(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first));
    EXPECT_EQ(commitFault().fault.kind, FaultKind::lockConflict);
  }
  {
    HeldFile holder(lockFile, 0, GENERIC_READ);
    EXPECT_EQ(commitFault().fault.kind, FaultKind::lockConflict);
  }
  std::filesystem::remove(lockFile);
  // A directory under the lock file's name can't be opened as a file. The failure has to name that
  // path and not the bulletin's, so that the user sees what stands in the way.
  std::filesystem::create_directory(lockFile);
  CommitFailure refused = commitFault();
  EXPECT_EQ(refused.fault.kind, FaultKind::accessRefused);
  EXPECT_EQ(refused.path, directory.bytes(L".quillmar.lock"));
  EXPECT_EQ(directory.names(), (std::vector<std::wstring>{L".quillmar.lock"}));
}

}  // namespace
}  // namespace quillmar
