// SPDX-License-Identifier: ISC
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
  EXPECT_EQ(result.err, "quillmar: out/NEWS.clr: cannot write: File too large (error 61)\n");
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
            "quillmar: out/NEWS.clr: cannot write: File too large (error 61)\n"
            "quillmar: out/NEWS.bbs: cannot write: File too large (error 61), "
            "while closing the files after another failure\n");
  expectPreviousBulletinsKept();
}

TEST_F(FaultTest, ReadOnlyBulletinDirectoryRefusesTheCreate) {
  // The bulletins themselves stay writable, so only the directory refuses the new file.
  fs::permissions(board.colorFile(), fs::perms(0666));
  fs::permissions(board.plainFile(), fs::perms(0666));
  fs::permissions(board.outDirectory(), fs::perms(0555));
  std::vector<std::string> command = programCommand();
  command.push_back("board.cfg");
  ProcessOptions options;
  options.directory = board.root();
  if (geteuid() == 0) {
    // Permission bits do not stop root: run as nobody instead, from a copy of the program
    // that nobody can reach wherever the build tree lies.
    if (!onPath("setpriv")) GTEST_SKIP() << "running as root and setpriv (util-linux) is missing";
    fs::copy_file(programPath(), board.root() / "quillmar");
    command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const std::string& word : programCommand("./quillmar")) command.push_back(word);
    command.push_back("board.cfg");
    std::vector<std::string> probe(command.begin(), command.begin() + 4);
    probe.insert(probe.end(), {"sh", "-c", "test -r board.cfg && test -x quillmar"});
    if (runProcess(probe, options).exitStatus != 0) GTEST_SKIP() << "user nobody cannot reach the board directory";
  }

  ProcessResult result = runProcess(command, options);

  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_EQ(result.out, kWorking + fatalError(75));
  EXPECT_EQ(result.err, "quillmar: out/NEWS.clr: cannot replace: Permission denied (error 75)\n");
  expectPreviousBulletinsKept();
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
