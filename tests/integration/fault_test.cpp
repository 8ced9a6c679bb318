// SPDX-License-Identifier: ISC
// fault_test.cpp -- real file-system failures under the real executable
// Real failures of the file system under the real executable: every one must end the run
// with its message and status 1, keep the bulletins of the run before byte for byte and
// leave no temporary file behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "harness.h"

namespace quillmar::integration {
namespace {

namespace fs = std::filesystem;

// A board whose bulletins were written by a good run on three callers; a fourth caller is
// then logged, so that a run that wrongly succeeded or half-wrote would change them.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(board.callerLog(), logPreamble() + boardEntry("TED NAKAMURA", "07:14") +
                                     boardEntry("ZEKE MORROW", "21:05") + boardEntry("CARLA DIAZ", "12:02"));
    ProcessResult seeding = board.run();
    ASSERT_EQ(seeding.exitStatus, 0) << seeding.out << seeding.err;
    ASSERT_EQ(seeding.out, normalRunOutput(3));
    previous = boardBulletins({"CARLA DIAZ called yesterday afternoon at 12:02 p.m.",
                               "ZEKE MORROW called last night at 9:05 p.m.",
                               "TED NAKAMURA called yesterday morning at 7:14 a.m."});
    ASSERT_EQ(readFile(board.colorFile()), previous.color);
    ASSERT_EQ(readFile(board.plainFile()), previous.plain);
    writeFile(board.callerLog(), readFile(board.callerLog()) + boardEntry("DAVE OKONKWO", "00:10"));
  }

  void expectPreviousBulletinsKept() {
    EXPECT_EQ(readFile(board.colorFile()), previous.color);
    EXPECT_EQ(readFile(board.plainFile()), previous.plain);
    EXPECT_TRUE(board.temporaries().empty());
  }

  TempBoard board;
  BulletinPair previous;
};

// The bulletins the fourth caller would give, for sizing the file-size limit.
BulletinPair bulletinsWithFourCallers() {
  return boardBulletins(
      {"DAVE OKONKWO called yesterday morning at 0:10 a.m.", "CARLA DIAZ called yesterday afternoon at 12:02 p.m.",
       "ZEKE MORROW called last night at 9:05 p.m.", "TED NAKAMURA called yesterday morning at 7:14 a.m."});
}

TEST_F(FaultTest, FileSizeLimitRefusingTheLastWriteEndsWithDiskFull) {
  // The limit is the size of the plain bulletin, so only the last write of the color one,
  // at the final closing after every line was printed, is cut short and refused with EFBIG.
  BulletinPair full = bulletinsWithFourCallers();
  ASSERT_GT(full.color.size(), full.plain.size());
  ProcessOptions limited;
  limited.fileSizeLimit = full.plain.size();

  ProcessResult result = board.run(limited);

  EXPECT_EQ(result.signal, 0) << "SIGXFSZ must not end the run";
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, kWorking + countsOutput(4) + fatalError(61));
  EXPECT_EQ(result.err, "quillmar: " + board.absolute("out/NEWS.clr") + ": cannot write: File too large (error 61)\n");
  expectPreviousBulletinsKept();
}

TEST_F(FaultTest, FileSizeLimitBelowBothBulletinsAlsoFailsTheTrapsClosing) {
  // The trap's own closing writes out the plain bulletin and is refused too: that failure
  // cannot be trapped again and is reported with where it arose.
  ProcessOptions limited;
  limited.fileSizeLimit = 100;

  ProcessResult result = board.run(limited);

  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, kWorking + countsOutput(4) + fatalError(61) +
                            "\r\nDisk full in the error trap, while closing the files (channel 3)\r\n");
  EXPECT_EQ(result.err,
            "quillmar: " + board.absolute("out/NEWS.clr") + ": cannot write: File too large (error 61)\n" +
                "quillmar: " + board.absolute("out/NEWS.bbs") +
                ": cannot write: File too large (error 61), while closing the files after another failure\n");
  expectPreviousBulletinsKept();
}

// The board's account may write both bulletins but not their directory: they are rewritten in
// place at the commit, from the whole bulletins held in memory, and the run says so.
TEST_F(FaultTest, BulletinDirectoryThatRefusesNewFilesGetsItsBulletinsRewrittenInPlace) {
  fs::permissions(board.colorFile(), fs::perms(0666));
  fs::permissions(board.plainFile(), fs::perms(0666));
  board.shareLockFile();
  fs::permissions(board.outDirectory(), fs::perms(0555));
  std::vector<std::string> command = programCommand();
  command.push_back("board.cfg");
  ProcessOptions options;
  options.directory = board.root();
  if (geteuid() == 0) {
    // Permission bits do not stop root: run as nobody instead.
    std::optional<std::vector<std::string>> asNobody = board.commandAsNobody();
    if (!asNobody)
      GTEST_SKIP() << "running as root, and setpriv (util-linux) is missing or nobody cannot reach the board";
    command = *asNobody;
  }
  struct stat before {};
  ASSERT_EQ(stat(board.colorFile().c_str(), &before), 0);

  ProcessResult result = runProcess(command, options);

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, normalRunOutput(4));
  EXPECT_EQ(result.err, "quillmar: " + board.absolute("out/NEWS.clr") +
                            ": the directory refuses new files; the bulletin is rewritten in place\n" +
                            "quillmar: " + board.absolute("out/NEWS.bbs") +
                            ": the directory refuses new files; the bulletin is rewritten in place\n");
  BulletinPair expected = bulletinsWithFourCallers();
  EXPECT_EQ(readFile(board.colorFile()), expected.color);
  EXPECT_EQ(readFile(board.plainFile()), expected.plain);
  EXPECT_TRUE(board.temporaries().empty());
  struct stat after {};
  ASSERT_EQ(stat(board.colorFile().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, rewritten";
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(fs::status(board.colorFile()).permissions(), fs::perms(0666));
  EXPECT_EQ(fs::status(board.plainFile()).permissions(), fs::perms(0666));
}

class BulletinPathIsDirectory : public FaultTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BulletinPathIsDirectory, EndsWithPathFileAccessError) {
  // With ".bbs" a directory, the ".clr" replacement was already created when the run fails.
  fs::path directory = board.outDirectory() / (std::string("NEWS.") + GetParam());
  fs::remove(directory);
  fs::create_directory(directory);
  writeFile(directory / "inside", "kept");

  ProcessResult result = board.run();

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, kWorking + fatalError(75));
  EXPECT_EQ(readFile(directory / "inside"), "kept");
  fs::path file = GetParam() == std::string("clr") ? board.plainFile() : board.colorFile();
  EXPECT_EQ(readFile(file), GetParam() == std::string("clr") ? previous.plain : previous.color);
  EXPECT_TRUE(board.temporaries().empty());
}

INSTANTIATE_TEST_SUITE_P(EitherBulletin, BulletinPathIsDirectory, ::testing::Values("clr", "bbs"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(FaultTest, MissingBoardDirectoryEndsWithPathNotFound) {
  board.setBoardDirectory("noboard");

  ProcessResult result = board.run();

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, kWorking + fatalError(76));
  EXPECT_FALSE(fs::exists(board.root() / "noboard"));
  expectPreviousBulletinsKept();
}

}  // namespace
}  // namespace quillmar::integration
