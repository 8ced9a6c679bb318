// SPDX-License-Identifier: ISC
#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "runtime/channels.h"
#include "runtime/printing.h"
#include "runtime/run_error.h"
#include "runtime/text.h"
#include "support/errors.h"
#include "support/files.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

using testing::errorOf;
using testing::readFile;
using testing::writeFile;

// Drives the POSIX file system through a channel table, on real files in a fresh directory for
// each test. Opening an output channel creates a temporary beside the target, printing fills it,
// and closing leaves the target alone until commitOutputs puts the new contents in place. Tests of
// output therefore follow the order open, print, close, commit or discard, then compare contents,
// permission bits and the names left in the directory. Refused opens are checked by error number,
// and several tests also check that the channel stays free.
unsigned permissionsOf(const std::string& path) {
  struct stat info {};
  // The octal value 01000000 lies outside the 07777 mask, so a failed stat cannot pass for an
  // expected mode.
  if (stat(path.c_str(), &info) != 0) return 01000000;
  return info.st_mode & 07777;
}

// Every name in the directory.
std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

// A fresh directory per test, removed afterwards, and channels over the real file system.
class PosixFileSystemTest : public ::testing::Test {
 protected:
  std::string dir;
  PosixFileSystem files;
  // Must stay below files: members are built in order of declaration, and this one is built from
  // it.
  ChannelTable channels{files};

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillmar-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a buffer it may change, and pattern
    // then holds the real path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir = pattern;
  }

  void TearDown() override {
    // A test may end with a channel open or an output uncommitted, as
    // ReplacementIsAHiddenFileBesideTheTarget does, so both are let go before the directory is
    // removed.
    channels.releaseAll();
    files.discardReplacements();
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the tear-down.
    fs::remove_all(dir, ignored);
  }

  std::string at(const std::string& name) const { return dir + "/" + name; }

  // Opens an output channel, prints the text as one line, closes every channel.
  void writeBulletin(const std::string& path, const std::string& text) {
    channels.openChannel(path, 1, ChannelMode::output);
    printItems(channels, 1, {Text(text)}, true);
    // The target still has its old contents after this; the caller must call commitOutputs to
    // replace it.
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
  // Root gets no exception here although the kernel lets root write to a 0444 file, so the
  // expected refusal has to come from the mode bits and not from a trial write.
  ASSERT_EQ(chmod(at("readonly.bbs").c_str(), 0444), 0);

  // A missing last name gives 53, while a missing or unusable directory before it gives 76. A
  // missing file under byteRead is absent from the table because that mode creates it.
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
  };
  alarm(20);  // a FIFO open that blocked would otherwise hang the test
  for (const OpenFailureCase& c : cases) {
    // "none.cfg" is placed in the test directory, while "/dev/null" is used as it stands.
    std::string path = c.path[0] == '/' ? c.path : at(c.path);
    EXPECT_EQ(errorOf([&] { channels.openChannel(path, 1, c.mode); }), c.expected) << c.what;
    // A refused open must not keep channel 1, or the next case would meet a channel in use instead
    // of its own error.
    EXPECT_EQ(channels.freeChannel(), 1) << c.what;
  }
  // Cancels the pending alarm, whose signal would otherwise end the process during a later test.
  alarm(0);
  // Nothing was created and no temporary was left behind.
  EXPECT_EQ(namesIn(dir), (std::set<std::string>{"fifo", "plain.txt", "readonly.bbs", "sub"}));
  EXPECT_EQ(readFile(at("readonly.bbs")), "kept");
}

TEST_F(PosixFileSystemTest, FileThisUserMayNotWriteIsRefusedWith75) {
  writeFile(at("theirs.bbs"), "kept");
  // In 0464 the owner has 4, the group 6 and others 4. The kernel applies the owner's bits alone
  // to the owner, so belonging to the group does not help, and the file still has a write bit,
  // unlike the 0444 case.
  ASSERT_EQ(chmod(at("theirs.bbs").c_str(), 0464), 0);  // only the group may write
  if (geteuid() != 0) {
    EXPECT_EQ(errorOf([&] { channels.openChannel(at("theirs.bbs"), 1, ChannelMode::output); }), 75);
  } else {
    // Root may write anything, so the open is tried by a child that has become another user.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    // mkdtemp made the directory for its owner only, so without the wider mode the child could not
    // even reach the file, and the refusal would have another cause.
    pid_t child = fork();
    if (child == 0) {
      // The group goes first, since a process that has given up root may no longer change it.
      // Status 100 tells a failed change of user from the expected 75.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
      PosixFileSystem childFiles;
      ChannelTable childChannels(childFiles);
      try {
        childChannels.openChannel(at("theirs.bbs"), 1, ChannelMode::output);
      } catch (const RunError& error) {
        // An exit status keeps only eight bits, which is enough for 75. _exit also stops the child
        // from running the parent's test clean-up on the shared directory.
        _exit(toInt(error.number()));
      }
      // An open that wrongly succeeds reaches this line, and the parent then sees 0 instead of 75.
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
  // The mask belongs to the whole process, so it is put back right after the open. With 022 a file
  // asked for with 0666 gets 0644.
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
    // The holder has to be a separate process for the fcntl kind, because a process's own fcntl
    // locks never conflict with its later requests.
    LockHolder holder(at("board.cfg"), kind);
    EXPECT_EQ(errorOf([&] { channels.openChannel(at("board.cfg"), 1, ChannelMode::input); }), 70);
    EXPECT_EQ(errorOf([&] { channels.openChannel(at("board.cfg"), 1, ChannelMode::byteRead); }), 70);
    EXPECT_EQ(channels.freeChannel(), 1);
    holder.release();
    // The same open now succeeds, which shows that the lock alone caused the refusals. The item
    // read ends at the first comma.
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
    // A second channel may read the same file while the first is open, even in another mode.
    channels.openChannel(at("callers.log"), 2, ChannelMode::input);
    EXPECT_EQ(channels.channelLength(1), 3u);
    channels.closeAll();
  }
}

TEST_F(PosixFileSystemTest, UpperCasedPathsFindLowerCaseFiles) {
  ASSERT_EQ(mkdir(at("Board").c_str(), 0777), 0);
  writeFile(at("Board/board.cfg"), "found\r\n");
  // The first spelling also capitalises the path of the temporary directory, so every component
  // has to be matched without regard to case, not just the last one.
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
  // Only the letters a to z change here, giving "CAF\xE9/MEN\xFC.CFG", so the two high bytes still
  // match themselves.
  channels.openChannel(textUpper(at("Caf\xE9/men\xFC.cfg")), 1, ChannelMode::input);
  EXPECT_EQ(channels.readItem(1), "found");
  channels.closeAll();
  // 0xC9 is the Latin-1 capital of 0xE9 and must not match it. The mismatch is in the directory,
  // hence 76; in the next line it is in the file name, hence 53.
  EXPECT_EQ(errorOf([&] { channels.openChannel(at("CAF\xC9/MEN\xFC.CFG"), 1, ChannelMode::input); }), 76);
  EXPECT_EQ(errorOf([&] { channels.openChannel(at("CAF\xE9/MEN\xDC.CFG"), 1, ChannelMode::input); }), 53);
}

TEST_F(PosixFileSystemTest, OutputResolvesExistingNamesAndKeepsNewNamesAsGiven) {
  ASSERT_EQ(mkdir(at("bbs").c_str(), 0777), 0);
  writeFile(at("bbs/news.clr"), "old");
  // The capitalised path resolves to the existing news.clr, which keeps its lower-case name after
  // the commit.
  channels.openChannel(textUpper(at("bbs/news.clr")), 1, ChannelMode::output);
  // The same file under another spelling is already open for output.
  EXPECT_EQ(errorOf([&] { channels.openChannel(at("BBS/news.CLR"), 2, ChannelMode::output); }), 55);
  // The directory resolves to the existing bbs, but no file matches NEWS.BBS, so the new file
  // takes its name in capitals as given.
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
  // The old contents are far longer than the new, so any remainder of them would show in the
  // comparison after the commit.
  writeFile(at("news.bbs"), std::string(3000, 'o'));
  // 0640 differs from the 0644 that a new file gets under the common mask 022, so the bits must
  // come from the old file.
  ASSERT_EQ(chmod(at("news.bbs").c_str(), 0640), 0);
  writeBulletin(at("news.bbs"), "new");
  EXPECT_EQ(readFile(at("news.bbs")), std::string(3000, 'o'));  // untouched until the commit
  channels.commitOutputs();
  EXPECT_EQ(readFile(at("news.bbs")), "new\r\n");
  EXPECT_EQ(permissionsOf(at("news.bbs")), 0640u);
  EXPECT_EQ(namesIn(dir), std::set<std::string>{"news.bbs"});
}

TEST_F(PosixFileSystemTest, NewFileGetsTheUsualPermissions) {
  // The mask stays in force through the commit, so it covers both the creation of the temporary
  // and its move into place. 0666 without the bits of 027 is 0640.
  mode_t previous = umask(027);
  writeBulletin(at("news.clr"), "new");
  channels.commitOutputs();
  umask(previous);
  EXPECT_EQ(permissionsOf(at("news.clr")), 0640u);
  EXPECT_EQ(readFile(at("news.clr")), "new\r\n");
}

TEST_F(PosixFileSystemTest, ReplacementIsAHiddenFileBesideTheTarget) {
  channels.openChannel(at("news.bbs"), 1, ChannelMode::output);
  std::set<std::string> names = namesIn(dir);
  // The temporary is the only name: opening for output does not create the target itself.
  ASSERT_EQ(names.size(), 1u);
  const std::string name = *names.begin();
  // For process 4242 the prefix is ".news.bbs.4242."; one or more lower-case hexadecimal digits
  // must follow it.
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
  files.discardReplacements();
  EXPECT_EQ(readFile(at("news.clr")), "previous bulletin\r\n");
  // The second target did not exist before, and discarding must not create it.
  EXPECT_EQ(namesIn(dir), std::set<std::string>{"news.clr"});
}

TEST_F(PosixFileSystemTest, SymlinkedTargetKeepsTheLinkAndReplacesTheFileItLeadsTo) {
  ASSERT_EQ(mkdir(at("real").c_str(), 0777), 0);
  writeFile(at("real/news.bbs"), "old");
  ASSERT_EQ(chmod(at("real/news.bbs").c_str(), 0604), 0);
  // A relative link is read from the directory that holds it, so it works whatever the working
  // directory is.
  ASSERT_EQ(symlink("real/news.bbs", at("news.bbs").c_str()), 0);
  writeBulletin(at("news.bbs"), "new");
  channels.commitOutputs();
  struct stat link {};
  // lstat describes the link itself, where stat would follow it and hide that the link had been
  // replaced by a file.
  ASSERT_EQ(lstat(at("news.bbs").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(fs::read_symlink(at("news.bbs")), "real/news.bbs");
  EXPECT_EQ(readFile(at("real/news.bbs")), "new\r\n");
  EXPECT_EQ(permissionsOf(at("real/news.bbs")), 0604u);
  EXPECT_EQ(namesIn(at("real")), std::set<std::string>{"news.bbs"});
}

TEST_F(PosixFileSystemTest, LogBeyondFourGibibytesGivesItsTrueLengthAndTail) {
  // The length is 4294987296; kept in 32 bits it would come out as 20000.
  const std::uint64_t length = (std::uint64_t{1} << 32) + 20000;
  std::string tail(15000, '\0');
  // The pattern repeats every 23 bytes, which divides no power of two, so data displaced by a
  // buffer of such a size does not match.
  for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<char>('A' + i % 23);
  int descriptor = open(at("callers.log").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(descriptor, 0);
  // Extending the file leaves a hole, so the test needs little disk space where sparse files are
  // supported.
  if (ftruncate(descriptor, static_cast<off_t>(length)) != 0) {
    close(descriptor);
    GTEST_SKIP() << "the file system refuses sparse files: " << std::strerror(errno);
  }
  ASSERT_EQ(pwrite(descriptor, tail.data(), tail.size(), static_cast<off_t>(length - tail.size())),
            static_cast<ssize_t>(tail.size()));
  close(descriptor);

  channels.openChannel(at("callers.log"), 1, ChannelMode::byteRead);
  EXPECT_EQ(channels.channelLength(1), length);
  // Channel positions count from 1. The tail starts at offset 4294972296, which is position
  // 4294972297.
  channels.seekChannel(1, static_cast<std::int64_t>(length - tail.size() + 1));
  std::string got(tail.size(), '?');
  channels.readBytes(1, got.data(), got.size());
  EXPECT_EQ(got, tail);
  // Reading exactly up to the last byte does not yet count as being at the end.
  EXPECT_FALSE(channels.atEnd(1));
}

}  // namespace
}  // namespace quillmar
