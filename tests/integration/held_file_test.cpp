// SPDX-License-Identifier: ISC
// Files that another process really holds, and a medium that really refuses writes: the run
// pauses ten seconds per refusal, three times at most. Each test takes 10 to 30 seconds.

#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

namespace quillmar::integration {
namespace {

namespace fs = std::filesystem;

class HeldFileTest : public ::testing::Test {
 protected:
  void writeLog() {
    writeFile(board.callerLog(), logPreamble() + boardEntry("TED NAKAMURA", "07:14") +
                                     boardEntry("ZEKE MORROW", "21:05") + boardEntry("CARLA DIAZ", "12:02"));
  }

  static BulletinPair threeCallers() {
    return boardBulletins({"CARLA DIAZ called yesterday afternoon at 12:02 p.m.",
                           "ZEKE MORROW called last night at 9:05 p.m.",
                           "TED NAKAMURA called yesterday morning at 7:14 a.m."});
  }

  TempBoard board;
};

class LogReleasedDuringFirstPause : public HeldFileTest, public ::testing::WithParamInterface<LockHolder::Kind> {};

TEST_P(LogReleasedDuringFirstPause, PausesOnceThenWritesTheBulletins) {
  writeLog();
  LockHolder holder(board.callerLog(), GetParam());
  ProcessOptions options;
  options.onOutput = [&](const std::string& out) {
    if (out.find(kPausing) != std::string::npos) holder.release();
  };

  ProcessResult result = board.run(options);

  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, kWorking + kPausing + countsOutput(3) + kClosing);
  EXPECT_GE(result.seconds, 10.0);
  EXPECT_LT(result.seconds, 15.0);
  EXPECT_EQ(readFile(board.colorFile()), threeCallers().color);
  EXPECT_EQ(readFile(board.plainFile()), threeCallers().plain);
  EXPECT_TRUE(board.temporaries().empty());
}

INSTANTIATE_TEST_SUITE_P(Locks, LogReleasedDuringFirstPause,
                         ::testing::Values(LockHolder::Kind::flock, LockHolder::Kind::fcntlWrite),
                         [](const ::testing::TestParamInfo<LockHolder::Kind>& info) {
                           return info.param == LockHolder::Kind::flock ? "Flock" : "FcntlWriteLock";
                         });

TEST_F(HeldFileTest, ConfigurationHeldThroughoutAbortsAfterThreePauses) {
  // Nothing has been opened but the configuration, so not even the caller log is created.
  LockHolder holder(board.config(), LockHolder::Kind::fcntlWrite);

  ProcessResult result = board.run();

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, kPausing + kPausing + kPausing + kAborting);
  EXPECT_GE(result.seconds, 30.0);
  EXPECT_FALSE(fs::exists(board.callerLog()));
  EXPECT_TRUE(fs::is_empty(board.outDirectory()));
}

TEST_F(HeldFileTest, ReadOnlyMediumRefusesTheBulletinThreeTimes) {
  writeLog();
  ProcessResult seeding = board.run();
  ASSERT_EQ(seeding.exitStatus, 0) << seeding.out;
  std::string mountReadOnly = "mount --bind out out && mount -o remount,bind,ro out";
  ProcessOptions options;
  options.directory = board.root();
  if (!onPath("unshare") || runProcess({"unshare", "-m", "sh", "-c", mountReadOnly}, options).exitStatus != 0) {
    GTEST_SKIP() << "cannot mount a private read-only file system here (needs unshare -m and mount rights)";
  }
  writeFile(board.callerLog(), readFile(board.callerLog()) + boardEntry("DAVE OKONKWO", "00:10"));

  // The bulletin directory is read-only in this run's own mount namespace only.
  ProcessResult result = runProcess(
      {"unshare", "-m", "sh", "-c", mountReadOnly + " && exec \"$0\" board.cfg", programPath().string()}, options);

  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_EQ(result.out, kWorking + kPausing + kPausing + kPausing + kAborting);
  EXPECT_GE(result.seconds, 30.0);
  EXPECT_EQ(readFile(board.colorFile()), threeCallers().color);
  EXPECT_EQ(readFile(board.plainFile()), threeCallers().plain);
  EXPECT_TRUE(board.temporaries().empty());
}

}  // namespace
}  // namespace quillmar::integration
