// SPDX-License-Identifier: ISC
// holders_test.cpp -- the holder of a lock on a real file, asked of the kernel and named from the lock table
#include "platform/posix/holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/files.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

using testing::LockHolder;

class LockHolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillmar-holders-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    path = dir / "callers.log";
    testing::writeFile(path, "log");
  }
  void TearDown() override {
    if (descriptor >= 0) close(descriptor);
    fs::remove_all(dir);
  }

  // The holder that lockHolder answers for the file, opened for reading as a run opens it.
  std::optional<pid_t> holderNow() {
    if (descriptor < 0) descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    EXPECT_EQ(fstat(descriptor, &info), 0);
    return lockHolder(descriptor, info);
  }

  fs::path dir;
  fs::path path;
  int descriptor = -1;
};

TEST_F(LockHolderTest, AFreeFileHasNoHolderAndIsLeftUnlocked) {
  EXPECT_EQ(holderNow(), std::nullopt);
  // Another open file can take an exclusive lock at once: the question left no lock behind.
  int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

TEST_F(LockHolderTest, SharedLocksHaveNoHolder) {
  for (LockHolder::Kind kind : {LockHolder::Kind::flockShared, LockHolder::Kind::fcntlRead}) {
    LockHolder holder(path, kind);
    EXPECT_EQ(holderNow(), std::nullopt);
  }
}

TEST_F(LockHolderTest, NamesTheProcessThatHoldsAnExclusiveLock) {
  for (LockHolder::Kind kind : {LockHolder::Kind::flock, LockHolder::Kind::fcntlWrite}) {
    SCOPED_TRACE(kind == LockHolder::Kind::flock ? "exclusive flock" : "fcntl write lock");
    LockHolder holder(path, kind);
    EXPECT_EQ(holderNow(), holder.pid());
  }
}

TEST_F(LockHolderTest, NamesAFlockHolderListedFarDownTheMachinesLockTable) {
  LockHolder holder(path, LockHolder::Kind::flock, 3000);
  EXPECT_EQ(holderNow(), holder.pid());
}

// The lock table of a file on device 08:01 with inode 5678, read from a file that holds it.
class LockTableTest : public LockHolderTest {
 protected:
  std::optional<pid_t> holderIn(const std::string& table) {
    testing::writeFile(path, table);
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    info.st_dev = makedev(8, 1);
    info.st_ino = 5678;
    std::optional<pid_t> holder = lockTableFlockHolder(descriptor, info);
    close(descriptor);
    return holder;
  }

  // Lines of other files that fill the table up to the byte count.
  static std::string otherFiles(std::size_t bytes) {
    std::string lines;
    for (int number = 1; lines.size() < bytes; ++number) {
      lines +=
          std::to_string(number) + ": POSIX  ADVISORY  WRITE 42 08:01:" + std::to_string(100000 + number) + " 0 EOF\n";
    }
    lines.resize(bytes - 1);
    return lines + "\n";
  }
};

TEST_F(LockTableTest, TheFirstLineOfAnExclusiveFlockHeldOnTheFileNamesTheHolder) {
  const std::string notHolders =
      "1: POSIX  ADVISORY  WRITE 991 08:01:5678 0 EOF\n"     // an fcntl lock: F_GETLK names that one
      "2: FLOCK  ADVISORY  READ 992 08:01:5678 0 EOF\n"      // a shared lock
      "3: -> FLOCK  ADVISORY  WRITE 993 08:01:5678 0 EOF\n"  // a request still waiting
      "4: FLOCK  ADVISORY  WRITE 994 08:01:56789 0 EOF\n"    // another inode
      "5: FLOCK  ADVISORY  WRITE 995 08:11:5678 0 EOF\n";    // another device
  EXPECT_EQ(holderIn(notHolders), std::nullopt);
  EXPECT_EQ(holderIn(notHolders + "6: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF\n" +
                     "7: FLOCK  ADVISORY  WRITE 4321 08:01:5678 0 EOF\n"),
            1234);
  EXPECT_EQ(holderIn(notHolders + "6: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"), 1234) << "no last line end";
  EXPECT_EQ(holderIn(""), std::nullopt);
}

// The table is read in chunks of 4096 bytes: the holder's line is found wherever a chunk ends,
// before it, inside it or right after it.
TEST_F(LockTableTest, FindsTheHoldersLineWhereverAChunkEnds) {
  const std::string line = "9999: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF\n";
  for (std::size_t start = 4096 - line.size() - 1; start <= 4097; ++start) {
    SCOPED_TRACE("line at " + std::to_string(start));
    EXPECT_EQ(holderIn(otherFiles(start) + line + otherFiles(9000)), 1234);
  }
  EXPECT_EQ(holderIn(otherFiles(50000) + line), 1234) << "far down the table";
}

}  // namespace
}  // namespace quillmar
