// SPDX-License-Identifier: ISC
// crash_test.cpp -- overlapping runs and runs killed at random points
// Runs that overlap and runs killed at random points. Two boards write the same bulletins from
// two different logs, so that a pair made of one run's ".clr" and another's ".bbs" shows. Every
// bulletin is always whole; a pair is always one run's, but for a SIGKILL that lands between the
// two renames of a commit; and a following run leaves no temporary behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "harness.h"

namespace quillmar::integration {
namespace {

// The board of TempBoard (board.cfg, board/) and a second one (other.cfg, other/) whose
// bulletins are the same files.
class TwoBoardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(board.callerLog(), logPreamble() + boardEntry("TED NAKAMURA", "07:14"));
    std::filesystem::create_directory(board.root() / "other");
    writeFile(board.root() / "other" / "callers.log", logPreamble() + boardEntry("ZEKE MORROW", "21:05"));
    writeFile(board.root() / "other.cfg", std::string("out/NEWS\r\nother\r\n") + TempBoard::kBoardName + "\r\ncls\r\n");
    first = boardBulletins({"TED NAKAMURA called yesterday morning at 7:14 a.m."});
    second = boardBulletins({"ZEKE MORROW called last night at 9:05 p.m."});
    ASSERT_EQ(board.run().exitStatus, 0);
  }

  static const char* configOf(int which) { return which == 0 ? "board.cfg" : "other.cfg"; }

  // Which board each bulletin comes from: 0 or 1, or -1 when it is neither's.
  int colorFrom() const { return from(readFile(board.colorFile()), first.color, second.color); }
  int plainFrom() const { return from(readFile(board.plainFile()), first.plain, second.plain); }

  static int from(const std::string& bytes, const std::string& ofFirst, const std::string& ofSecond) {
    if (bytes == ofFirst) return 0;
    if (bytes == ofSecond) return 1;
    return -1;
  }

  TempBoard board;
  BulletinPair first;
  BulletinPair second;
};

// Without a lock around the commit, two runs could each replace one bulletin last.
TEST_F(TwoBoardsTest, ConcurrentRunsOnOneBulletinPairLeaveAPairFromOneRun) {
  // Fewer under an emulator, whose runs take ten times as long.
  const int kTries = emulated() ? 100 : 300;
  int mixed = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    ProcessOptions options;
    options.directory = board.root();
    ProcessResult results[2];
    std::thread runs[2];
    for (int which = 0; which < 2; ++which) {
      runs[which] = std::thread([&, which] { results[which] = runQuillmar({configOf(which)}, options); });
    }
    for (std::thread& run : runs) run.join();
    for (const ProcessResult& result : results) ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    int color = colorFrom();
    ASSERT_NE(color, -1) << "a torn color bulletin";
    ASSERT_NE(plainFrom(), -1) << "a torn plain bulletin";
    if (plainFrom() != color) ++mixed;
  }
  EXPECT_EQ(mixed, 0) << "of " << kTries << " pairs of runs";
  EXPECT_TRUE(board.temporaries().empty());
}

// A run started with nothing on its standard streams, to be killed; returns its process id.
pid_t startRun(const TempBoard& board, const char* config) {
  std::vector<std::string> words = programCommand();
  words.emplace_back(config);
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());
  arguments.push_back(nullptr);
  std::string directory = board.root().string();
  pid_t pid = fork();
  if (pid == 0) {
    int nothing = open("/dev/null", O_RDWR);
    if (nothing < 0 || dup2(nothing, 0) < 0 || dup2(nothing, 1) < 0 || dup2(nothing, 2) < 0) _exit(126);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execvp(arguments[0], arguments.data());
    _exit(127);
  }
  return pid;
}

// How the run ended: its exit status, or 128 plus the signal that ended it.
int waitForRun(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Runs from the two boards in turn, each sent SIGTERM or SIGKILL at a random moment of its
// life (which also falls after its end now and then); the seed is printed to replay a failure.
TEST_F(TwoBoardsTest, RunsKilledAtRandomPointsLeaveWholeBulletinsAndNoTemporaryAfterTheNextRun) {
  const int kRuns = emulated() ? 160 : 400;
  // A run's length from its start to its end, the span that the kills are spread over.
  std::vector<double> lengths;
  for (int run = 0; run < 7; ++run) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waitForRun(startRun(board, configOf(run % 2))), 0);
    lengths.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(lengths.begin(), lengths.end());
  const auto span = static_cast<int>(lengths[3] * 1.2);
  const unsigned seed = std::random_device{}();
  std::cout << "seed " << seed << ", kills spread over " << span << " us\n";
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment(0, span);
  int mixedByKill = 0;
  int killedMidway = 0;
  int temporariesLeft = 0;
  for (int run = 0; run < kRuns; ++run) {
    const int signal = run % 4 == 3 ? SIGTERM : SIGKILL;
    const int which = run % 2;
    const int colorBefore = colorFrom();
    const int plainBefore = plainFrom();
    pid_t pid = startRun(board, configOf(which));
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(pid, signal);
    int ended = waitForRun(pid);
    SCOPED_TRACE(::testing::Message() << "run " << run << ", seed " << seed << ", ended " << ended);
    int color = colorFrom();
    int plain = plainFrom();
    ASSERT_NE(color, -1) << "a torn color bulletin";
    ASSERT_NE(plain, -1) << "a torn plain bulletin";
    ASSERT_TRUE(color == colorBefore || color == which);
    ASSERT_TRUE(plain == plainBefore || plain == which);
    if (ended == 128 + signal) ++killedMidway;
    if (signal == SIGTERM) {
      // The run's own pair, or what was there before it (a pair that a SIGKILL left mixed, too).
      ASSERT_TRUE((color == which && plain == which) || (color == colorBefore && plain == plainBefore))
          << "a SIGTERM mixed the pair";
    } else if (color != plain && colorBefore == plainBefore) {
      ++mixedByKill;
    }
    if (!board.temporaries().empty()) ++temporariesLeft;
    if (run % 20 == 19) {
      ASSERT_EQ(waitForRun(startRun(board, configOf(which))), 0);
      ASSERT_TRUE(board.temporaries().empty()) << "left after a following run: " << board.temporaries().front();
      ASSERT_EQ(colorFrom(), which);
      ASSERT_EQ(plainFrom(), which);
    }
  }
  std::cout << kRuns << " runs, " << killedMidway << " ended by their signal, " << temporariesLeft
            << " left temporaries for the next run, " << mixedByKill << " mixed pairs after SIGKILL\n";
  EXPECT_GT(killedMidway, kRuns / 4) << "the kills came too late to test anything";
  EXPECT_EQ(waitForRun(startRun(board, configOf(0))), 0);
  EXPECT_TRUE(board.temporaries().empty());
  EXPECT_EQ(colorFrom(), 0);
  EXPECT_EQ(plainFrom(), 0);
}

}  // namespace
}  // namespace quillmar::integration
