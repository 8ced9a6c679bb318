// SPDX-License-Identifier: ISC
// load_test.cpp -- many runs at once while the board keeps logging
// Many runs at once on one board while the board keeps logging callers: every run ends
// cleanly, a reader never catches a bulletin half-written, and the last runs leave exactly
// what a single run on the final log writes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "harness.h"

namespace quillmar::integration {
namespace {

constexpr int kConcurrentRuns = 32;
constexpr int kAppends = 400;
constexpr int kRunsPerWorkerAtMost = 150;
constexpr auto kAppendInterval = std::chrono::milliseconds(2);

std::string loadEntry(int serial) {
  char name[32];
  char time[16];
  char number[16];
  std::snprintf(name, sizeof name, "LOAD TESTER %04d", serial);
  std::snprintf(time, sizeof time, "%02d:%02d", serial % 24, serial % 60);
  std::snprintf(number, sizeof number, "%6d", serial);
  return boardEntry(name, time, number);
}

// The entry, led by spaces when it would cross a page boundary of the log at that size, so
// that it begins a page. Linux makes an append visible to readers page by page: a reader can
// see the first part of an entry that spans two pages before the rest, and an entry cut short
// after its "using" is one that the run takes as it stands. The board's own writes may tear
// so; this test is about the bulletins, and gives the runs whole entries.
std::string padToPage(std::size_t logSize, const std::string& entry) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t room = page - logSize % page;
  return entry.size() <= room ? entry : std::string(room, ' ') + entry;
}

// Outcomes of every run, gathered from the worker threads.
struct RunTally {
  std::mutex lock;
  int succeeded = 0;
  int failedCleanly = 0;
  std::vector<std::string> faults;     // runs that ended in any other way
  std::set<std::string> failureLines;  // the last line of each kind of clean failure

  // A clean failure says on standard error what failed, in one line.
  static bool isOneDiagnostic(const std::string& err) {
    return err.starts_with("quillmar: ") && err.find('\n') == err.size() - 1;
  }

  void add(const ProcessResult& result, bool mustSucceed) {
    std::lock_guard<std::mutex> guard(lock);
    bool clean = result.signal == 0;
    if (clean && result.exitStatus == 0 && result.out == normalRunOutput(10) && result.err.empty()) {
      ++succeeded;
    } else if (clean && !mustSucceed && result.exitStatus == 1 && result.out.starts_with("QUILLMAR Working...\r\n") &&
               result.out.ends_with("    Bulletin not created ! \r\n") && isOneDiagnostic(result.err)) {
      ++failedCleanly;
      failureLines.insert(result.out.substr(result.out.rfind("\r\n", result.out.size() - 3) + 2) + result.err);
    } else {
      faults.push_back("status " + std::to_string(result.exitStatus) + ", signal " + std::to_string(result.signal) +
                       ", stdout [" + result.out + "], stderr [" + result.err + "]");
    }
  }
};

// Reads both bulletins over and over until stopped, checking each read is a whole bulletin.
struct BulletinWatcher {
  explicit BulletinWatcher(const TempBoard& watched) : board(watched) {}

  const TempBoard& board;
  std::atomic<bool> stop{false};
  long reads = 0;
  std::vector<std::string> faults;

  void watch() {
    while (!stop) {
      for (bool color : {true, false}) {
        std::string why;
        try {
          std::string bytes = readFile(color ? board.colorFile() : board.plainFile());
          if (isCompleteBulletin(bytes, color, TempBoard::kBoardName, why)) {
            ++reads;
            continue;
          }
        } catch (const std::exception& error) {
          why = error.what();
        }
        if (faults.size() < 10) faults.push_back((color ? "color: " : "plain: ") + why);
      }
    }
  }
};

TEST(LoadTest, ConcurrentRunsWhileTheLogGrowsNeverTearABulletin) {
  // qemu-user now and then hangs a program whose many threads fork at once (a program of 16
  // threads that each fork and wait for `true` hangs in about one run of three), and this test
  // starts its runs from 32 threads. The two-thread concurrent runs of the crash test, which
  // the emulator takes, cover concurrency there.
  if (emulated()) GTEST_SKIP() << "qemu-user hangs now and then when many threads of one program fork at once";
  TempBoard board;
  std::string log = logPreamble();
  for (int serial = 1; serial <= 20; ++serial) log += loadEntry(serial);
  writeFile(board.callerLog(), log);
  ASSERT_EQ(board.run().exitStatus, 0);

  BulletinWatcher watcher(board);
  std::thread watching([&] { watcher.watch(); });

  std::atomic<bool> appendsDone{false};
  std::atomic<int> appended{0};
  std::thread appending([&] {
    int descriptor = open(board.callerLog().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    std::size_t logSize = log.size();
    for (int serial = 21; descriptor >= 0 && appended < kAppends; ++serial) {
      std::string entry = padToPage(logSize, loadEntry(serial));
      // One write() per whole entry, as the board software logs a call.
      if (write(descriptor, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size())) break;
      logSize += entry.size();
      ++appended;
      std::this_thread::sleep_for(kAppendInterval);
    }
    if (descriptor >= 0) close(descriptor);
    appendsDone = true;
  });

  RunTally tally;
  std::barrier afterAppends(kConcurrentRuns);
  std::vector<std::thread> workers;
  for (int worker = 0; worker < kConcurrentRuns; ++worker) {
    workers.emplace_back([&] {
      for (int runs = 0; !appendsDone && runs < kRunsPerWorkerAtMost; ++runs) tally.add(board.run(), false);
      // Once the log stopped growing every run must succeed, and all of them read the final log.
      afterAppends.arrive_and_wait();
      tally.add(board.run(), true);
    });
  }
  for (std::thread& worker : workers) worker.join();
  appending.join();
  watcher.stop = true;
  watching.join();

  std::cout << "runs: " << tally.succeeded + tally.failedCleanly + static_cast<int>(tally.faults.size())
            << " (succeeded " << tally.succeeded << ", failed cleanly " << tally.failedCleanly << "), appends "
            << appended << ", whole bulletins read " << watcher.reads << "\n";
  for (const std::string& line : tally.failureLines) std::cout << "clean failure: " << line;
  EXPECT_EQ(appended, kAppends);
  EXPECT_TRUE(tally.faults.empty()) << tally.faults.size() << " runs ended badly, first: " << tally.faults.front();
  EXPECT_TRUE(watcher.faults.empty()) << "torn or missing bulletin: " << watcher.faults.front();
  EXPECT_GT(watcher.reads, 100);
  EXPECT_TRUE(board.temporaries().empty());

  TempBoard reference;
  writeFile(reference.callerLog(), readFile(board.callerLog()));
  ASSERT_EQ(reference.run().exitStatus, 0);
  EXPECT_EQ(readFile(board.colorFile()), readFile(reference.colorFile()));
  EXPECT_EQ(readFile(board.plainFile()), readFile(reference.plainFile()));
}

}  // namespace
}  // namespace quillmar::integration
