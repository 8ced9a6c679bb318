// SPDX-License-Identifier: ISC
// disk_test.cpp -- the POSIX file system on real files in a temporary directory
#include "platform/posix/disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/clock.h"
#include "platform/posix/commit_lock.h"
#include "platform/posix/interruptions.h"
#include "platform/temporaries.h"
#include "runtime/channels.h"
#include "runtime/commit.h"
#include "runtime/printing.h"
#include "runtime/run_error.h"
#include "runtime/text.h"
#include "support/errors.h"
#include "support/expected.h"
#include "support/files.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

using testing::errorOf;
using testing::readFile;
using testing::writeFile;

unsigned permissionsOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 01000000;
  return info.st_mode & 07777;
}

// Every name in the directory but that of the lock file, which a commit makes and leaves for good.
std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename());
  names.erase(kLockFileName);
  return names;
}

constexpr uid_t kNobody = 65534;

// Runs the call in a child process that has become the user nobody and returns its exit status
// (100 when the child could not change its user).
int exitStatusAsNobody(const std::function<int()>& call) {
  pid_t child = fork();
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(100);
    _exit(call());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The fault that a file-system call throws; an empty fault (other, no reason) when it throws none.
FileFault faultOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const FileFault& fault) {
    return fault;
  }
  ADD_FAILURE() << "no FileFault thrown";
  return FileFault{FaultKind::other};
}

CommitFailure commitFailureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CommitFailure& failure) {
    return failure;
  }
  ADD_FAILURE() << "no CommitFailure thrown";
  return CommitFailure{FileFault{FaultKind::other}, "", "", ""};
}

// Runs chattr with the flag on the file, quietly; its exit status.
int runChattr(const std::string& flag, const std::string& path) {
  std::string command = "chattr " + flag + " '" + path + "' 2>/dev/null";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process id that no process has now: that of a child that has ended.
pid_t goneProcess() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// A fresh directory per test, removed afterwards, and channels over the real file system.
class PosixFileSystemTest : public ::testing::Test {
 protected:
  std::string dir;
  PosixFileSystem files;
  PosixClock clock;
  PosixInterruptions interruptions;
  ChannelTable channels{files, {clock, interruptions}};

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillmar-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir = pattern;
  }

  void TearDown() override {
    channels.releaseAll();
    channels.discardOutputs();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  std::string at(const std::string& name) const { return dir + "/" + name; }

  // Opens an output channel, prints the text as one line, closes every channel.
  void writeBulletin(const std::string& path, const std::string& text) {
    channels.openChannel(path, 1, ChannelMode::output);
    printItems(channels, 1, {Text(text)}, true);
    channels.closeAll();
  }
};

struct OpenFailureCase {
  const char* what;
  std::string path;  // relative to the test directory unless absolute
  ChannelMode mode;
  int expected;
};

TEST_F(PosixFileSystemTest, RefusedOpensYieldTheirErrorNumbers) {
  ASSERT_EQ(mkdir(at("sub").c_str(), 0777), 0);
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0666), 0);
  writeFile(at("plain.txt"), "x");
  writeFile(at("readonly.bbs"), "kept");
  ASSERT_EQ(chmod(at("readonly.bbs").c_str(), 0444), 0);
  ASSERT_EQ(symlink("loop", at("loop").c_str()), 0);

  const std::vector<OpenFailureCase> cases = {
      {"missing file", "none.cfg", ChannelMode::input, 53},
      {"missing directory, input", "nodir/x.cfg", ChannelMode::input, 76},
      {"missing directory, byteRead", "nodir/callers.log", ChannelMode::byteRead, 76},
      {"missing directory, output", "nodir/NEWS.bbs", ChannelMode::output, 76},
      {"a file used as a directory", "plain.txt/x", ChannelMode::input, 76},
      {"directory, input", "sub", ChannelMode::input, 75},
      {"directory, byteRead", "sub", ChannelMode::byteRead, 75},
      {"directory, output", "sub", ChannelMode::output, 75},
      {"FIFO, input", "fifo", ChannelMode::input, 68},
      {"FIFO, byteRead", "fifo", ChannelMode::byteRead, 68},
      {"FIFO, output", "fifo", ChannelMode::output, 68},
      {"device, input", "/dev/null", ChannelMode::input, 68},
      {"device, byteRead", "/dev/null", ChannelMode::byteRead, 68},
      {"device, output", "/dev/null", ChannelMode::output, 68},
      {"read-only file, output", "readonly.bbs", ChannelMode::output, 75},
      {"a loop of symbolic links, input", "loop", ChannelMode::input, 53},
      {"a loop of symbolic links, output", "loop", ChannelMode::output, 67},
  };
  alarm(20);  // a FIFO open that blocked would otherwise hang the test
  for (const OpenFailureCase& c : cases) {
    std::string path = c.path[0] == '/' ? c.path : at(c.path);
    EXPECT_EQ(errorOf([&] { channels.openChannel(path, 1, c.mode); }), c.expected) << c.what;
    EXPECT_EQ(channels.freeChannel(), 1) << c.what;
  }
  alarm(0);
  // Nothing was created and no temporary was left behind.
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"fifo", "loop", "plain.txt", "readonly.bbs", "sub"}));
  EXPECT_EQ(readFile(at("readonly.bbs")), "kept");
}

TEST_F(PosixFileSystemTest, FileThisUserMayNotWriteIsRefusedWith75) {
  writeFile(at("theirs.bbs"), "kept");
  ASSERT_EQ(chmod(at("theirs.bbs").c_str(), 0464), 0);  // only the group may write
  if (geteuid() != 0) {
    EXPECT_EQ(errorOf([&] { channels.openChannel(at("theirs.bbs"), 1, ChannelMode::output); }), 75);
  } else {
    // Root may write anything, so the open is tried by a child that has become another user.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
      PosixFileSystem childFiles;
      ChannelTable childChannels(childFiles, {clock, interruptions});
      try {
        childChannels.openChannel(at("theirs.bbs"), 1, ChannelMode::output);
      } catch (const RunError& error) {
        _exit(toInt(error.number()));
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 75);
  }
  EXPECT_EQ(readFile(at("theirs.bbs")), "kept");
  EXPECT_EQ(namesIn(dir), std::set<std::string>{"theirs.bbs"});
}

TEST_F(PosixFileSystemTest, ByteReadOfAMissingFileCreatesItEmpty) {
  mode_t previous = umask(022);
  channels.openChannel(at("callers.log"), 1, ChannelMode::byteRead);
  umask(previous);
  EXPECT_EQ(channels.channelLength(1), 0u);
  EXPECT_EQ(readFile(at("callers.log")), "");
  EXPECT_EQ(permissionsOf(at("callers.log")), 0644u);
}

using LockKind = testing::LockHolder::Kind;
using testing::LockHolder;

TEST_F(PosixFileSystemTest, FileHeldByAnotherProcessIsRefusedWith70UntilReleased) {
  writeFile(at("board.cfg"), "a,b,c,d\r\n");
  for (LockKind kind : {LockKind::flock, LockKind::fcntlWrite}) {
    SCOPED_TRACE(kind == LockKind::flock ? "exclusive flock" : "fcntl write lock");
    LockHolder holder(at("board.cfg"), kind);
    EXPECT_EQ(errorOf([&] { channels.openChannel(at("board.cfg"), 1, ChannelMode::input); }), 70);
    EXPECT_EQ(errorOf([&] { channels.openChannel(at("board.cfg"), 1, ChannelMode::byteRead); }), 70);
    EXPECT_EQ(channels.freeChannel(), 1);
    holder.release();
    channels.openChannel(at("board.cfg"), 1, ChannelMode::input);
    EXPECT_EQ(channels.readItem(1), "a");
    channels.closeAll();
  }
}

TEST_F(PosixFileSystemTest, SharedLocksDoNotRefuseReading) {
  writeFile(at("callers.log"), "log");
  for (LockKind kind : {LockKind::flockShared, LockKind::fcntlRead}) {
    SCOPED_TRACE(kind == LockKind::flockShared ? "shared flock" : "fcntl read lock");
    LockHolder holder(at("callers.log"), kind);
    channels.openChannel(at("callers.log"), 1, ChannelMode::byteRead);
    channels.openChannel(at("callers.log"), 2, ChannelMode::input);
    EXPECT_EQ(channels.channelLength(1), 3u);
    channels.closeAll();
  }
}

TEST_F(PosixFileSystemTest, UpperCasedPathsFindLowerCaseFiles) {
  ASSERT_EQ(mkdir(at("Board").c_str(), 0777), 0);
  writeFile(at("Board/board.cfg"), "found\r\n");
  const std::vector<std::string> spellings = {
      textUpper(at("Board/board.cfg")),  // the whole path as the command argument gives it
      at("BOARD\\BOARD.CFG"),            // backslashes as separators
      at("board\\\\board.cfg"),          // a doubled separator
      dir + "//Board/" + "\\board.cfg",  // a directory written with a trailing separator
  };
  for (const std::string& path : spellings) {
    channels.openChannel(path, 1, ChannelMode::input);
    EXPECT_EQ(channels.readItem(1), "found") << path;
    channels.closeAll();
  }
}

TEST_F(PosixFileSystemTest, NamesWithBytesFrom0x80UpMatchOnlyByTheirLettersAToZ) {
  // Latin-1 names: the letters a to z match their capitals, every other byte only itself.
  ASSERT_EQ(mkdir(at("Caf\xE9").c_str(), 0777), 0);
  writeFile(at("Caf\xE9/men\xFC.cfg"), "found\r\n");
  channels.openChannel(textUpper(at("Caf\xE9/men\xFC.cfg")), 1, ChannelMode::input);
  EXPECT_EQ(channels.readItem(1), "found");
  channels.closeAll();
  EXPECT_EQ(errorOf([&] { channels.openChannel(at("CAF\xC9/MEN\xFC.CFG"), 1, ChannelMode::input); }), 76);
  EXPECT_EQ(errorOf([&] { channels.openChannel(at("CAF\xE9/MEN\xDC.CFG"), 1, ChannelMode::input); }), 53);
}

TEST_F(PosixFileSystemTest, OutputResolvesExistingNamesAndKeepsNewNamesAsGiven) {
  ASSERT_EQ(mkdir(at("bbs").c_str(), 0777), 0);
  writeFile(at("bbs/news.clr"), "old");
  channels.openChannel(textUpper(at("bbs/news.clr")), 1, ChannelMode::output);
  // The same file under another spelling is already open for output.
  EXPECT_EQ(errorOf([&] { channels.openChannel(at("BBS/news.CLR"), 2, ChannelMode::output); }), 55);
  channels.openChannel(at("BBS/NEWS.BBS"), 2, ChannelMode::output);
  printItems(channels, 1, {Text("color")}, true);
  printItems(channels, 2, {Text("plain")}, true);
  channels.closeAll();
  channels.commitOutputs();
  EXPECT_EQ(namesIn(at("bbs")), (std::set<std::string>{"NEWS.BBS", "news.clr"}));
  EXPECT_EQ(readFile(at("bbs/news.clr")), "color\r\n");
  EXPECT_EQ(readFile(at("bbs/NEWS.BBS")), "plain\r\n");
}

TEST_F(PosixFileSystemTest, CommitKeepsThePermissionBitsOfTheReplacedFile) {
  writeFile(at("news.bbs"), std::string(3000, 'o'));
  ASSERT_EQ(chmod(at("news.bbs").c_str(), 0640), 0);
  writeBulletin(at("news.bbs"), "new");
  EXPECT_EQ(readFile(at("news.bbs")), std::string(3000, 'o'));  // untouched until the commit
  channels.commitOutputs();
  EXPECT_EQ(readFile(at("news.bbs")), "new\r\n");
  EXPECT_EQ(permissionsOf(at("news.bbs")), 0640u);
  EXPECT_EQ(namesIn(dir), std::set<std::string>{"news.bbs"});
}

TEST_F(PosixFileSystemTest, NewFileGetsTheUsualPermissions) {
  mode_t previous = umask(027);
  writeBulletin(at("news.clr"), "new");
  channels.commitOutputs();
  umask(previous);
  EXPECT_EQ(permissionsOf(at("news.clr")), 0640u);
  EXPECT_EQ(readFile(at("news.clr")), "new\r\n");
}

// A run takes the first free slot for its new file; while every slot is taken, a name of its
// process's own.
TEST_F(PosixFileSystemTest, ReplacementIsAHiddenFileBesideTheTarget) {
  channels.openChannel(at("news.bbs"), 1, ChannelMode::output);
  EXPECT_EQ(namesIn(dir), std::set<std::string>{".news.bbs.0"});
  channels.releaseAll();
  channels.discardOutputs();
  for (unsigned slot = 0; slot < kTemporarySlots; ++slot) writeFile(at(".news.bbs." + std::to_string(slot)), "taken");
  channels.openChannel(at("news.bbs"), 1, ChannelMode::output);
  std::set<std::string> names = namesIn(dir);
  for (unsigned slot = 0; slot < kTemporarySlots; ++slot) names.erase(".news.bbs." + std::to_string(slot));
  ASSERT_EQ(names.size(), 1u);
  const std::string name = *names.begin();
  const std::string prefix = ".news.bbs." + std::to_string(getpid()) + ".";
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  const std::string suffix = name.substr(prefix.size());
  EXPECT_FALSE(suffix.empty());
  EXPECT_EQ(suffix.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
}

TEST_F(PosixFileSystemTest, DiscardLeavesTargetsAsTheyWereAndNoTemporary) {
  writeFile(at("news.clr"), "previous bulletin\r\n");
  channels.openChannel(at("news.clr"), 1, ChannelMode::output);
  channels.openChannel(at("news.bbs"), 2, ChannelMode::output);
  printItems(channels, 1, {Text(2000, 'x')}, true);  // some of it reaches the temporary file
  printItems(channels, 2, {Text("x")}, true);
  channels.closeAll();
  channels.discardOutputs();
  EXPECT_EQ(readFile(at("news.clr")), "previous bulletin\r\n");
  EXPECT_EQ(namesIn(dir), std::set<std::string>{"news.clr"});
}

TEST_F(PosixFileSystemTest, SymlinkedTargetKeepsTheLinkAndReplacesTheFileItLeadsTo) {
  ASSERT_EQ(mkdir(at("real").c_str(), 0777), 0);
  writeFile(at("real/news.bbs"), "old");
  ASSERT_EQ(chmod(at("real/news.bbs").c_str(), 0604), 0);
  ASSERT_EQ(symlink("real/news.bbs", at("news.bbs").c_str()), 0);
  writeBulletin(at("news.bbs"), "new");
  channels.commitOutputs();
  struct stat link {};
  ASSERT_EQ(lstat(at("news.bbs").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(fs::read_symlink(at("news.bbs")), "real/news.bbs");
  EXPECT_EQ(readFile(at("real/news.bbs")), "new\r\n");
  EXPECT_EQ(permissionsOf(at("real/news.bbs")), 0604u);
  EXPECT_EQ(namesIn(at("real")), std::set<std::string>{"news.bbs"});
}

// A name that does not exist as given matches an entry of another letter case, but only one
// that belongs to this user or root: another user's entry is never chosen, and two candidates
// are refused rather than guessed between.
TEST_F(PosixFileSystemTest, CaseInsensitiveMatchesAreNeverGuessed) {
  writeFile(at("Dup.cfg"), "first\r\n");
  writeFile(at("dup.CFG"), "second\r\n");
  FileFault fault = faultOf([&] { files.openForReading(at("DUP.CFG"), false); });
  EXPECT_EQ(fault.kind, FaultKind::accessRefused);
  EXPECT_EQ(fault.reason, "DUP.CFG matches several entries: Dup.cfg, dup.CFG");
  EXPECT_EQ(errorOf([&] { channels.openChannel(at("DUP.CFG"), 1, ChannelMode::input); }), 75);
  EXPECT_EQ(errorOf([&] { channels.openChannel(at("DUP.CFG"), 1, ChannelMode::output); }), 75);
  // An exact name wins over every other spelling.
  writeFile(at("DUP.CFG"), "exact\r\n");
  channels.openChannel(at("DUP.CFG"), 1, ChannelMode::input);
  EXPECT_EQ(channels.readItem(1), "exact");
  channels.closeAll();
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"DUP.CFG", "Dup.cfg", "dup.CFG"}));
}

TEST_F(PosixFileSystemTest, AnotherUsersEntryIsNoCandidateForACaseInsensitiveMatch) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  // Another user's "Board" directory, in a directory both may write, beside root's own "board".
  ASSERT_EQ(mkdir(at("Board").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(at("board").c_str(), 0777), 0);
  writeFile(at("Board/board.cfg"), "theirs\r\n");
  writeFile(at("board/board.cfg"), "ours\r\n");
  writeFile(at("Other.cfg"), "theirs\r\n");
  for (const char* theirs : {"Board", "Board/board.cfg", "Other.cfg"}) {
    ASSERT_EQ(lchown(at(theirs).c_str(), kNobody, kNobody), 0);
  }
  channels.openChannel(at("BOARD/BOARD.CFG"), 1, ChannelMode::input);
  EXPECT_EQ(channels.readItem(1), "ours");
  channels.closeAll();
  EXPECT_EQ(errorOf([&] { channels.openChannel(at("OTHER.CFG"), 1, ChannelMode::input); }), 53);
  // Given exactly, another user's file is what the name says.
  channels.openChannel(at("Other.cfg"), 1, ChannelMode::input);
  EXPECT_EQ(channels.readItem(1), "theirs");
}

// A path that is written or created through may pass only links that belong to this user or
// root: another user could point them anywhere. Reading through them stays allowed.
TEST_F(PosixFileSystemTest, WritingThroughAnotherUsersSymbolicLinkIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving links to another user needs root";
  ASSERT_EQ(mkdir(at("out").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(at("elsewhere").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(at("board").c_str(), 0777), 0);
  writeFile(at("victim"), "kept");
  ASSERT_EQ(symlink(at("victim").c_str(), at("out/news.bbs").c_str()), 0);
  ASSERT_EQ(symlink(at("elsewhere").c_str(), at("linked").c_str()), 0);
  ASSERT_EQ(symlink(at("created").c_str(), at("board/callers.log").c_str()), 0);
  for (const char* link : {"out/news.bbs", "linked", "board/callers.log"}) {
    ASSERT_EQ(lchown(at(link).c_str(), kNobody, kNobody), 0);
  }
  struct Case {
    std::string path;
    ChannelMode mode;
    std::string link;
  };
  const std::vector<Case> cases{
      {at("out/news.bbs"), ChannelMode::output, at("out/news.bbs")},
      {at("linked/news.bbs"), ChannelMode::output, at("linked")},
      {at("board/callers.log"), ChannelMode::byteRead, at("board/callers.log")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FileFault fault = faultOf([&] {
      c.mode == ChannelMode::output ? (void)files.openReplacement(c.path) : (void)files.openForReading(c.path, true);
    });
    EXPECT_EQ(fault.kind, FaultKind::accessRefused);
    EXPECT_EQ(fault.error, EACCES);
    EXPECT_EQ(fault.reason, c.link == c.path ? "a symbolic link owned by another user"
                                             : c.link + " is a symbolic link owned by another user");
    EXPECT_EQ(fault.path, c.path) << "named as given, not where the link leads";
    EXPECT_EQ(errorOf([&] { channels.openChannel(c.path, 1, c.mode); }), 75);
  }
  EXPECT_EQ(readFile(at("victim")), "kept");
  EXPECT_EQ(namesIn(at("out")), std::set<std::string>{"news.bbs"});
  EXPECT_TRUE(namesIn(at("elsewhere")).empty());
  EXPECT_FALSE(fs::exists(at("created")));
  // Reading through another user's link is harmless, and allowed.
  channels.openChannel(at("out/news.bbs"), 1, ChannelMode::byteRead);
  EXPECT_EQ(channels.channelLength(1), 4u);
}

TEST_F(PosixFileSystemTest, LinksOfRootAreFollowedForAnyUser) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(at("real").c_str(), 0777), 0);
  ASSERT_EQ(chmod(at("real").c_str(), 0777), 0);
  ASSERT_EQ(symlink("real", at("out").c_str()), 0);  // root's link
  int status = exitStatusAsNobody([&] {
    PosixFileSystem theirFiles;
    ChannelTable theirChannels(theirFiles, {clock, interruptions});
    try {
      theirChannels.openChannel(at("out/news.bbs"), 1, ChannelMode::output);
      printItems(theirChannels, 1, {Text("new")}, true);
      theirChannels.closeAll();
      theirChannels.commitOutputs();
    } catch (const RunError& error) {
      return toInt(error.number());
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readFile(at("real/news.bbs")), "new\r\n");
}

// Two output channels on one file, under whatever link or second name, would leave one of the
// two bulletins lost: the second open is refused as a file already open, and nothing is left.
TEST_F(PosixFileSystemTest, OneFileOnTwoChannelsIsRefusedByDeviceAndInode) {
  writeFile(at("news.clr"), "old");
  writeFile(at("callers.log"), "log");
  ASSERT_EQ(link(at("news.clr").c_str(), at("hard.bbs").c_str()), 0);
  ASSERT_EQ(symlink("news.clr", at("soft.bbs").c_str()), 0);
  ASSERT_EQ(symlink("callers.log", at("log.clr").c_str()), 0);
  channels.openChannel(at("callers.log"), 1, ChannelMode::byteRead);
  channels.openChannel(at("news.clr"), 2, ChannelMode::output);
  EXPECT_EQ(errorOf([&] { channels.openChannel(at("hard.bbs"), 3, ChannelMode::output); }), 55);
  EXPECT_EQ(errorOf([&] { channels.openChannel(at("soft.bbs"), 3, ChannelMode::output); }), 55);
  EXPECT_EQ(errorOf([&] { channels.openChannel(at("log.clr"), 3, ChannelMode::output); }), 55);
  EXPECT_EQ(errorOf([&] { channels.openChannel(at("NEWS.CLR"), 3, ChannelMode::output); }), 55);
  EXPECT_FALSE(channels.isOpen(3));
  printItems(channels, 2, {Text("new")}, true);
  channels.closeAll();
  channels.commitOutputs();
  EXPECT_EQ(readFile(at("news.clr")), "new\r\n");
  EXPECT_EQ(readFile(at("hard.bbs")), "old") << "the second name keeps the old file";
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"callers.log", "hard.bbs", "log.clr", "news.clr", "soft.bbs"}));
}

// Files of the temporary pattern beside the targets that runs no longer running left behind are
// removed when the bulletins are committed or given up; nothing else is.
// A new file is its run's while the run marks it with an flock(2), whatever the process number
// in its name says (a process of another machine or process namespace may have any number);
// a backup, kept only during a commit, is swept by a run that holds the commit lock. Here the
// lock file counts no slots, so that the whole directory is read.
TEST_F(PosixFileSystemTest, StaleTemporariesOfRunsThatAreGoneAreRemovedAndNothingElse) {
  const std::string gone = std::to_string(goneProcess());
  const std::string alive = std::to_string(getppid());
  const std::set<std::string> stale = {".news.clr." + gone + ".1a2b", ".news.bbs." + gone + ".ff0",
                                       ".news.clr." + alive + ".2b3c",   // no run marks it, whatever lives
                                       ".news.bbs." + gone + ".ff0~1"};  // a backup
  const std::string marked = ".news.clr." + gone + ".1a2b0";
  const std::set<std::string> kept = {
      marked,                           // its run is still going
      ".news.clr." + gone + ".1A2B",    // not the pattern: capital hex digits
      ".news.clr." + gone,              // not the pattern: no hex part
      ".news.clr." + gone + ".1a2b.x",  // not the pattern: more after it
      ".news.clrx." + gone + ".1a2b",   // another file's
      ".other." + gone + ".1a2b",       // another file's
      "news.clr." + gone + ".1a2b",     // not hidden
      ".news.clr." + gone + ".dd",      // a directory
      ".news.clr." + gone + ".ee",      // a symbolic link
  };
  for (const std::string& name : stale) writeFile(at(name), "left over");
  for (const std::string& name : kept) {
    if (name == marked) {
      writeFile(at(name), "a live run's");
    } else if (name.ends_with(".dd")) {
      ASSERT_EQ(mkdir(at(name).c_str(), 0700), 0);
    } else if (name.ends_with(".ee")) {
      ASSERT_EQ(symlink("news.clr", at(name).c_str()), 0);
    } else {
      writeFile(at(name), "someone's");
    }
  }
  std::set<std::string> theirs;
  if (geteuid() == 0) {
    // Root removes only its own left-overs and those of the owner of the bulletin.
    theirs = {".news.clr." + gone + ".0bad"};
    writeFile(at(*theirs.begin()), "another user's");
    ASSERT_EQ(chown(at(*theirs.begin()).c_str(), kNobody, kNobody), 0);
  }
  testing::LockHolder run(at(marked), testing::LockHolder::Kind::flock);
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "given up");
    for (const std::string& name : stale) writeFile(at(name), "left over");
    if (fs::exists(at(kLockFileName))) fs::resize_file(at(kLockFileName), 0);
    writeBulletin(at("news.clr"), "color");
    writeBulletin(at("news.bbs"), "plain");
    if (commit) {
      channels.commitOutputs();
    } else {
      channels.discardOutputs();
    }
    std::set<std::string> expected = kept;
    expected.insert(theirs.begin(), theirs.end());
    // Without the commit lock a run may meet another run's backup in the midst of its commit.
    if (!commit) expected.insert(".news.bbs." + gone + ".ff0~1");
    if (commit || fs::exists(at("news.clr"))) expected.insert({"news.clr", "news.bbs"});
    EXPECT_EQ(namesIn(dir), expected);
  }
}

// Where the lock file counts the slots that runs took for their new files, a run looks at those
// names alone, however many other files the directory holds; once every slot was taken, or
// where the count was never begun, it reads the whole directory again.
TEST_F(PosixFileSystemTest, WhereTheLockFileCountsSlotsOnlyThoseNamesAreLookedAt) {
  const std::string gone = std::to_string(goneProcess());
  writeBulletin(at("news.clr"), "old color");
  writeBulletin(at("news.bbs"), "old plain");
  channels.commitOutputs();  // a whole directory read: the lock file counts slots from now on
  ASSERT_EQ(fs::file_size(at(kLockFileName)), 1u);
  fs::resize_file(at(kLockFileName), 2);  // slots 0 and 1 were taken at once
  const std::set<std::string> counted = {".news.clr.1", ".news.bbs.0~0"};
  const std::string marked = ".news.bbs.1";
  const std::set<std::string> uncounted = {".news.clr.3", ".news.clr." + gone + ".1a2b"};
  for (const std::string& name : counted) writeFile(at(name), "left over");
  for (const std::string& name : uncounted) writeFile(at(name), "left over");
  writeFile(at(marked), "a live run's");
  {
    testing::LockHolder run(at(marked), testing::LockHolder::Kind::flock);
    writeBulletin(at("news.clr"), "color");
    writeBulletin(at("news.bbs"), "plain");
    channels.commitOutputs();
    std::set<std::string> expected = uncounted;
    expected.insert({marked, "news.bbs", "news.clr"});
    EXPECT_EQ(namesIn(dir), expected) << "the counted slots alone are looked at";
  }
  fs::resize_file(at(kLockFileName), kTemporarySlots + 1);  // every slot was taken once
  writeBulletin(at("news.clr"), "newer color");
  writeBulletin(at("news.bbs"), "newer plain");
  channels.commitOutputs();
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"news.bbs", "news.clr"})) << "the whole directory is read";
  EXPECT_EQ(readFile(at("news.clr")), "newer color\r\n");
}

TEST_F(PosixFileSystemTest, RootGivesTheNewFileTheOwnerGroupAndBitsOfTheFileItReplaces) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  writeFile(at("news.bbs"), "old");
  ASSERT_EQ(chown(at("news.bbs").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(at("news.bbs").c_str(), 02640), 0);  // set-group-ID is not carried over
  writeBulletin(at("news.bbs"), "new");
  channels.commitOutputs();
  struct stat info {};
  ASSERT_EQ(stat(at("news.bbs").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(readFile(at("news.bbs")), "new\r\n");
}

// The commit waits for the lock that another run holds on the bulletin directory for its own
// commit; a lock held far longer than a commit takes is refused as held, with nothing changed.
TEST_F(PosixFileSystemTest, TheCommitWaitsForTheDirectoryLockOfAnotherRunButNotForever) {
  using testing::LockHolder;
  writeFile(at("news.clr"), "old color");
  writeFile(at("news.bbs"), "old plain");
  writeFile(at(kLockFileName), "");
  {
    LockHolder holder(at(kLockFileName), LockHolder::Kind::flock);
    writeBulletin(at("news.clr"), "color");
    writeBulletin(at("news.bbs"), "plain");
    std::thread releasing([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      holder.release();
    });
    auto start = std::chrono::steady_clock::now();
    channels.commitOutputs();
    releasing.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(readFile(at("news.clr")), "color\r\n");
    EXPECT_EQ(readFile(at("news.bbs")), "plain\r\n");
  }
  LockHolder holder(at(kLockFileName), LockHolder::Kind::flock);
  writeBulletin(at("news.clr"), "newer color");
  writeBulletin(at("news.bbs"), "newer plain");
  FileFault fault = commitFailureOf([&] {
                      commitReplacements(channels.outputs().pending(), {clock, interruptions});
                    }).fault;
  EXPECT_EQ(fault.kind, FaultKind::lockConflict);
  EXPECT_EQ(fault.holder, holder.pid());
  EXPECT_EQ(readFile(at("news.clr")), "color\r\n");
  EXPECT_EQ(readFile(at("news.bbs")), "plain\r\n");
  holder.release();
  channels.commitOutputs();  // a later attempt, as the error trap makes after its pause
  EXPECT_EQ(readFile(at("news.clr")), "newer color\r\n");
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"news.bbs", "news.clr"}));
}

// Many runs at once hand the lock on from one to the next: the wait goes on while they do, even
// past the patience that a single holder gets.
TEST_F(PosixFileSystemTest, TheCommitWaitsWhileOtherRunsHandTheLockOnFromOneToTheNext) {
  using testing::LockHolder;
  writeBulletin(at("news.clr"), "color");
  writeBulletin(at("news.bbs"), "plain");
  writeFile(at(kLockFileName), "");
  auto first = std::make_unique<LockHolder>(at(kLockFileName), LockHolder::Kind::flock);
  std::thread handingOn([&] {
    std::thread lettingGo([&] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      first->release();
    });
    LockHolder second(at(kLockFileName), LockHolder::Kind::flock);  // taken as soon as the first lets go
    lettingGo.join();
    std::this_thread::sleep_for(std::chrono::seconds(2));
  });
  auto start = std::chrono::steady_clock::now();
  channels.commitOutputs();
  auto waited = std::chrono::steady_clock::now() - start;
  handingOn.join();
  EXPECT_GE(waited, std::chrono::milliseconds(3500)) << "longer than one holder's patience";
  EXPECT_EQ(readFile(at("news.clr")), "color\r\n");
  EXPECT_EQ(readFile(at("news.bbs")), "plain\r\n");
}

// A target that refuses to be replaced at the commit (here an append-only ".bbs", which may be
// written but not renamed over) gives every target already replaced its old file back.
TEST_F(PosixFileSystemTest, ASecondReplacementThatFailsGivesTheFirstTargetItsOldFileBack) {
  writeFile(at("news.clr"), "old color");
  writeFile(at("news.bbs"), "old plain");
  if (runChattr("+a", at("news.bbs")) != 0)
    GTEST_SKIP() << "chattr +a is not possible here (needs root and ext4, xfs or btrfs)";
  struct stat before {};
  ASSERT_EQ(stat(at("news.clr").c_str(), &before), 0);
  writeBulletin(at("news.clr"), "color");
  writeBulletin(at("news.bbs"), "plain");
  FileFault fault = commitFailureOf([&] {
                      commitReplacements(channels.outputs().pending(), {clock, interruptions});
                    }).fault;
  runChattr("-a", at("news.bbs"));
  EXPECT_EQ(fault.kind, FaultKind::accessRefused);
  EXPECT_EQ(fault.error, EPERM);
  EXPECT_EQ(readFile(at("news.clr")), "old color");
  EXPECT_EQ(readFile(at("news.bbs")), "old plain");
  struct stat after {};
  ASSERT_EQ(stat(at("news.clr").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the old file itself is back";
  channels.discardOutputs();
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"news.bbs", "news.clr"}));
}

TEST_F(PosixFileSystemTest, LogBeyondFourGibibytesGivesItsTrueLengthAndTail) {
  const std::uint64_t length = (std::uint64_t{1} << 32) + 20000;
  std::string tail(15000, '\0');
  for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<char>('A' + i % 23);
  int descriptor = open(at("callers.log").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(descriptor, 0);
  if (ftruncate(descriptor, static_cast<off_t>(length)) != 0) {
    close(descriptor);
    GTEST_SKIP() << "the file system refuses sparse files: " << std::strerror(errno);
  }
  ASSERT_EQ(pwrite(descriptor, tail.data(), tail.size(), static_cast<off_t>(length - tail.size())),
            static_cast<ssize_t>(tail.size()));
  close(descriptor);

  channels.openChannel(at("callers.log"), 1, ChannelMode::byteRead);
  EXPECT_EQ(channels.channelLength(1), length);
  channels.seekChannel(1, static_cast<std::int64_t>(length - tail.size() + 1));
  std::string got(tail.size(), '?');
  channels.readBytes(1, got.data(), got.size());
  EXPECT_EQ(got, tail);
  EXPECT_FALSE(channels.atEnd(1));
}

}  // namespace
}  // namespace quillmar
