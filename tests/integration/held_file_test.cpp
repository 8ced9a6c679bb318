// SPDX-License-Identifier: ISC
// held_file_test.cpp -- files that another process really holds
// Files that another process really holds, and a medium that really refuses writes: the run
// pauses ten seconds per refusal, three times at most. Each test takes 10 to 45 seconds.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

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

  /// The diagnostic of a refused open: the file, the open, who holds it, and what comes next.
  static std::string refusal(const std::string& path, const std::string& open, const std::string& why,
                             const std::string& next) {
    return "quillmar: " + path + ": " + open + ": " + why + " (error 70), " + next + "\n";
  }

  static std::string heldBy(pid_t holder) {
    return "held by process " + std::to_string(holder) + " (" + LockHolder::kName + ")";
  }

  static std::string retry(int number) { return "retry " + std::to_string(number) + " of 3 in 10 seconds"; }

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
  pid_t holderId = holder.pid();
  ProcessOptions options;
  options.onOutput = [&](const std::string& out) {
    if (out.find(kPausing) != std::string::npos) holder.release();
  };

  ProcessResult result = board.run(options);

  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, kWorking + kPausing + countsOutput(3) + kClosing);
  EXPECT_EQ(result.err,
            refusal(board.absolute("board/callers.log"), "cannot open for reading", heldBy(holderId), retry(1)));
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

// Whether a file is held is asked of the kernel, for that file alone. The lock table of the
// whole machine, which any user can make long and which is slow to read after an idle spell,
// is read only to name a holder found.
TEST_F(HeldFileTest, ARunOnFilesThatNobodyHoldsReadsNoLockTable) {
  if (!straceWorks()) GTEST_SKIP() << "strace is missing, may not trace here, or would trace a cross build's emulator";
  writeLog();
  writeFile(board.root() / "elsewhere", "");
  LockHolder elsewhere(board.root() / "elsewhere", LockHolder::Kind::flock, 1000);
  const fs::path trace = board.root() / "trace";
  std::vector<std::string> command = underStrace({"-f", "-o", trace.string(), "-e", "trace=open,openat"});
  for (const std::string& word : programCommand()) command.push_back(word);
  command.push_back("board.cfg");
  ProcessOptions options;
  options.directory = board.root();

  ProcessResult result = runProcess(command, options);

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::string opens = readFile(trace);
  EXPECT_EQ(opens.find("/proc/locks"), std::string::npos) << opens;
  EXPECT_NE(opens.find("callers.log"), std::string::npos) << "the trace shows the run's opens";
  EXPECT_EQ(readFile(board.colorFile()), threeCallers().color);
  EXPECT_EQ(readFile(board.plainFile()), threeCallers().plain);
}

TEST_F(HeldFileTest, LogHeldOnAnOverlayFileSystemPausesOnce) {
  // An overlay file system numbers the files it shows from a layer on another file system with
  // the high bits of a 64-bit inode number set, as a read-only root under a RAM overlay has
  // them. The lock on such a log must still be seen, however wide the program's own integers.
  writeLog();
  const std::string mountOverlay =
      "mkdir lower upper work && mount -t tmpfs tmpfs lower && cp board/callers.log lower/ && "
      "mount -t overlay overlay -o lowerdir=lower,upperdir=upper,workdir=work,xino=on board";
  if (!onPath("unshare") || !onPath("flock")) GTEST_SKIP() << "needs unshare and flock (util-linux)";
  ProcessOptions options;
  options.directory = board.root();
  ProcessResult probe =
      runProcess({"unshare", "-m", "sh", "-c", mountOverlay + " && stat -c %i board/callers.log"}, options);
  fs::remove_all(board.root() / "lower");
  fs::remove_all(board.root() / "upper");
  fs::remove_all(board.root() / "work");
  if (probe.exitStatus != 0) GTEST_SKIP() << "cannot mount an overlay file system here: " << probe.err;
  if (std::stoull(probe.out) <= 0xFFFFFFFFULL) GTEST_SKIP() << "this overlay gives 32-bit inode numbers";

  // The lock holder lives in the run's mount namespace and lets go once "released" exists; its
  // output goes elsewhere, so that the run's pipes close when the run ends.
  const std::string holdLog =
      "flock -x -o board/callers.log sh -c 'touch locked; until [ -e released ]; do sleep 0.05; done'";
  const std::string holdThenRun = mountOverlay + " && { " + holdLog + " >/dev/null 2>&1 & } && " +
                                  "until [ -e locked ]; do sleep 0.05; done && exec \"$@\" board.cfg";
  std::vector<std::string> command{"unshare", "-m", "sh", "-c", holdThenRun, "sh"};
  for (const std::string& word : programCommand()) command.push_back(word);
  options.onOutput = [&](const std::string& out) {
    if (out.find(kPausing) != std::string::npos) writeFile(board.root() / "released", "");
  };

  ProcessResult result = runProcess(command, options);
  writeFile(board.root() / "released", "");

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, kWorking + kPausing + countsOutput(3) + kClosing);
  EXPECT_EQ(readFile(board.colorFile()), threeCallers().color);
  EXPECT_EQ(readFile(board.plainFile()), threeCallers().plain);
}

TEST_F(HeldFileTest, ConfigurationHeldThroughoutAbortsAfterThreePauses) {
  // Nothing has been opened but the configuration, so not even the caller log is created.
  LockHolder holder(board.config(), LockHolder::Kind::fcntlWrite);

  ProcessResult result = board.run();

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, kPausing + kPausing + kPausing + kAborting);
  std::string why = heldBy(holder.pid());
  const std::string config = board.absolute("board.cfg");
  EXPECT_EQ(result.err, refusal(config, "cannot open for reading", why, retry(1)) +
                            refusal(config, "cannot open for reading", why, retry(2)) +
                            refusal(config, "cannot open for reading", why, retry(3)) +
                            refusal(config, "cannot open for reading", why, "aborting after 3 retries"));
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
  std::vector<std::string> command{"unshare", "-m", "sh", "-c", mountReadOnly + " && exec \"$@\" board.cfg", "sh"};
  for (const std::string& word : programCommand()) command.push_back(word);
  ProcessResult result = runProcess(command, options);

  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_EQ(result.out, kWorking + kPausing + kPausing + kPausing + kAborting);
  const std::string readOnly = "Read-only file system";
  const std::string color = board.absolute("out/NEWS.clr");
  EXPECT_EQ(result.err, refusal(color, "cannot replace", readOnly, retry(1)) +
                            refusal(color, "cannot replace", readOnly, retry(2)) +
                            refusal(color, "cannot replace", readOnly, retry(3)) +
                            refusal(color, "cannot replace", readOnly, "aborting after 3 retries"));
  EXPECT_GE(result.seconds, 30.0);
  EXPECT_EQ(readFile(board.colorFile()), threeCallers().color);
  EXPECT_EQ(readFile(board.plainFile()), threeCallers().plain);
  EXPECT_TRUE(board.temporaries().empty());
}

// Another run's commit holds the lock file of the bulletin directory for milliseconds; a writer
// that holds it for good is waited for three seconds at each try, and the run then pauses as for
// a held file, three times at most, with the bulletins of the run before kept.
TEST_F(HeldFileTest, ADirectoryLockHeldForGoodAbortsAfterThreePauses) {
  writeLog();
  ProcessResult seeding = board.run();
  ASSERT_EQ(seeding.exitStatus, 0) << seeding.out;
  writeFile(board.callerLog(), readFile(board.callerLog()) + boardEntry("DAVE OKONKWO", "00:10"));
  LockHolder holder(board.outDirectory() / ".quillmar.lock", LockHolder::Kind::flock);

  ProcessResult result = board.run();

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, kWorking + countsOutput(4) + kPausing + kPausing + kPausing + kAborting);
  EXPECT_GE(result.seconds, 30.0);
  EXPECT_LT(result.seconds, 60.0);
  EXPECT_EQ(readFile(board.colorFile()), threeCallers().color);
  EXPECT_EQ(readFile(board.plainFile()), threeCallers().plain);
  EXPECT_TRUE(board.temporaries().empty());
}

}  // namespace
}  // namespace quillmar::integration
