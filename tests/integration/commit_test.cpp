// SPDX-License-Identifier: ISC
// commit_test.cpp -- the bulletin pair replaced under real system-call faults
// The replacement of the bulletin pair under real faults: every system call of a run made to
// fail in turn (strace fault injection), a SIGTERM and a SIGKILL at every system call, a
// target that refuses to be replaced, and the order of the commit's own steps. After any of
// them both bulletins hold either what they held before (the run failed or was interrupted)
// or both the new bulletins (it succeeded), and no temporary is left behind.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "harness.h"

namespace quillmar::integration {
namespace {

namespace fs = std::filesystem;

// A regular expression that matches the text and nothing else.
std::string literally(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

const std::string kOldColor = "\x1b[1;31;40m the color bulletin of the run before\r\n";
const std::string kOldPlain = " the plain bulletin of the run before\r\n";

// One system call of a run made to misbehave: its name, which call of that name (counted from
// 1), and what strace does there ("error=EIO", "signal=TERM").
struct Injection {
  std::string call;
  int occurrence;
  std::string action;

  std::string text() const { return call + " #" + std::to_string(occurrence) + " " + action; }
};

// System calls that cannot fail, whose injected failures would only feed the run nonsense; the
// kernel's brk answers the old break when it cannot move it, never an error number.
bool cannotFail(const std::string& call) {
  return call == "getpid" || call == "geteuid" || call == "getegid" || call == "umask" || call == "exit_group" ||
         call == "brk";
}

// The system calls that a run makes from the first one of main on, from strace's trace on
// standard error, each with its place among the calls of its name since the process began
// (which is how strace counts them). The C library's start-up is no part of the run.
std::vector<std::pair<std::string, int>> callsInMain(const std::string& trace) {
  static const std::regex line("^([a-z_0-9]+)\\(");
  std::map<std::string, int> counts;
  std::vector<std::pair<std::string, int>> calls;
  bool inMain = false;
  std::istringstream lines(trace);
  for (std::string text; std::getline(lines, text);) {
    std::smatch match;
    if (!std::regex_search(text, match, line)) continue;
    int occurrence = ++counts[match[1]];
    inMain = inMain || text.starts_with("fcntl(0, F_GETFD") || text.starts_with("rt_sigaction(SIGINT");
    if (inMain && !cannotFail(match[1])) calls.emplace_back(match[1], occurrence);
  }
  return calls;
}

enum class Held { old, fresh, other };

// Under AddressSanitizer most system calls are its runtime's, and a run under strace takes
// long: the sweeps of every system call run against the normal build only.
const char kSanitizedSweep[] =
    "the sweeps of every system call run against the normal build, not under AddressSanitizer";

class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(board.callerLog(),
              logPreamble() + boardEntry("TED NAKAMURA", "07:14") + boardEntry("ZEKE MORROW", "21:05"));
    fresh = boardBulletins(
        {"ZEKE MORROW called last night at 9:05 p.m.", "TED NAKAMURA called yesterday morning at 7:14 a.m."});
    putOldBulletins();
  }

  // The bulletins of "the run before", and nothing else beside them.
  void putOldBulletins() {
    for (const std::string& name : board.temporaries()) fs::remove_all(board.outDirectory() / name);
    writeFile(board.colorFile(), kOldColor);
    writeFile(board.plainFile(), kOldPlain);
  }

  Held held(bool color) const {
    std::string bytes = readFile(color ? board.colorFile() : board.plainFile());
    if (bytes == (color ? kOldColor : kOldPlain)) return Held::old;
    if (bytes == (color ? fresh.color : fresh.plain)) return Held::fresh;
    return Held::other;
  }

  // The command of a normal run, as root (or the user running the tests) or as nobody.
  std::vector<std::string> command(const std::vector<std::string>& prefix) const {
    std::vector<std::string> words = prefix;
    words.insert(words.end(), {programPath().string(), "board.cfg"});
    return words;
  }

  ProcessResult runIn(const std::vector<std::string>& words) const {
    ProcessOptions options;
    options.directory = board.root();
    return runProcess(words, options);
  }

  // Every injection of the action at every system call of a run made by makeCommand (given the
  // strace words to put before the program).
  std::vector<Injection> everyCall(
      const std::function<std::vector<std::string>(const std::vector<std::string>&)>& makeCommand,
      const std::string& action) {
    ProcessResult traced = runIn(makeCommand(underStrace({})));
    EXPECT_EQ(traced.exitStatus, 0) << traced.err;
    putOldBulletins();
    std::vector<Injection> injections;
    for (const auto& [call, occurrence] : callsInMain(traced.err)) injections.push_back({call, occurrence, action});
    EXPECT_GT(injections.size(), 50u) << "the trace was not read: " << traced.err.substr(0, 400);
    return injections;
  }

  static std::vector<std::string> straceWords(const Injection& injection) {
    return underStrace(
        {"-o", "/dev/null", "-e",
         "inject=" + injection.call + ":" + injection.action + ":when=" + std::to_string(injection.occurrence)});
  }

  // A failed system call ends the run with the old pair, or changes nothing it needed and the
  // run writes the new pair; nothing is left beside them but what a failed removal left, which
  // the next run removes.
  void expectFaultKeptThePair(const Injection& injection, const ProcessResult& result) {
    SCOPED_TRACE(injection.text());
    Held color = held(true);
    Held plain = held(false);
    if (result.exitStatus == 0) {
      EXPECT_TRUE(color == Held::fresh && plain == Held::fresh) << "succeeded without the new pair";
    } else {
      EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
      EXPECT_TRUE(color == Held::old && plain == Held::old) << "failed without the old pair: " << result.out;
    }
    if (injection.call != "unlinkat") {
      EXPECT_TRUE(board.temporaries().empty()) << board.temporaries().front();
    } else {
      expectNextRunCleansUp();
    }
  }

  // Whether a run made no call at the injection's place (how often some calls are made, such as
  // the reads of the system's lock table, depends on what else runs) and so ended normally.
  bool notReached(const ProcessResult& result) const {
    return result.exitStatus == 0 && held(true) == Held::fresh && held(false) == Held::fresh &&
           board.temporaries().empty();
  }

  // A SIGTERM anywhere ends the run by that signal with a whole pair, old or new, and removes
  // whatever it had created.
  void expectTerminationKeptThePair(const Injection& injection, const ProcessResult& result) {
    SCOPED_TRACE(injection.text());
    if (notReached(result)) {
      ++unreached;
      return;
    }
    EXPECT_TRUE(endedBySignal(result, SIGTERM)) << "status " << result.exitStatus << " signal " << result.signal;
    Held color = held(true);
    EXPECT_NE(color, Held::other);
    EXPECT_EQ(held(false), color) << "a mixed pair";
    EXPECT_TRUE(board.temporaries().empty()) << board.temporaries().front();
  }

  void expectNextRunCleansUp() {
    ProcessResult next = board.run();
    EXPECT_EQ(next.exitStatus, 0) << next.out << next.err;
    EXPECT_TRUE(board.temporaries().empty()) << "left after the next run: " << board.temporaries().front();
  }

  TempBoard board;
  BulletinPair fresh;
  int unreached = 0;  // injections whose place the run did not reach
};

std::vector<std::string> asTheRunningUser(const std::vector<std::string>& prefix, const std::string& program) {
  std::vector<std::string> words = prefix;
  words.insert(words.end(), {program, "board.cfg"});
  return words;
}

TEST_F(CommitTest, EverySystemCallThatFailsKeepsThePairWhole) {
  if (!straceWorks()) GTEST_SKIP() << "strace is missing, may not trace here, or would trace a cross build's emulator";
  if (kProgramSanitized) GTEST_SKIP() << kSanitizedSweep;
  auto makeCommand = [&](const std::vector<std::string>& prefix) {
    return asTheRunningUser(prefix, programPath().string());
  };
  std::vector<Injection> injections = everyCall(makeCommand, "error=EIO");
  // A write refused as by a lock or a read-only medium, or for want of room, is never paused
  // over and made again: it fails the run.
  for (const char* error : {"EAGAIN", "EROFS", "ENOSPC"}) {
    for (const Injection& write : everyCall(makeCommand, std::string("error=") + error)) {
      if (write.call == "write") injections.push_back(write);
    }
  }
  int failed = 0;
  for (const Injection& injection : injections) {
    ProcessResult result = runIn(makeCommand(straceWords(injection)));
    if (result.exitStatus != 0) ++failed;
    EXPECT_EQ(result.out.find(kPausing), std::string::npos) << injection.text() << ": a failure was paused over";
    expectFaultKeptThePair(injection, result);
    putOldBulletins();
  }
  std::cout << injections.size() << " injected faults, " << failed << " failed runs\n";
  EXPECT_GT(failed, 30);
}

TEST_F(CommitTest, ASigtermAtEverySystemCallKeepsThePairWhole) {
  if (!straceWorks()) GTEST_SKIP() << "strace is missing, may not trace here, or would trace a cross build's emulator";
  if (kProgramSanitized) GTEST_SKIP() << kSanitizedSweep;
  auto makeCommand = [&](const std::vector<std::string>& prefix) {
    return asTheRunningUser(prefix, programPath().string());
  };
  int fresh = 0;
  std::vector<Injection> injections = everyCall(makeCommand, "signal=TERM");
  for (const Injection& injection : injections) {
    ProcessResult result = runIn(makeCommand(straceWords(injection)));
    expectTerminationKeptThePair(injection, result);
    if (held(true) == Held::fresh) ++fresh;
    putOldBulletins();
  }
  // A SIGTERM that arrives during the commit waits for its end: those runs end with the new pair.
  EXPECT_GT(fresh - unreached, 0);
  EXPECT_LT(unreached, static_cast<int>(injections.size()) / 10);
}

// Only a SIGKILL between the two renames can leave a mixed pair; no kill leaves a torn
// bulletin, and the next run removes whatever a killed run left behind.
TEST_F(CommitTest, ASigkillAtEverySystemCallLeavesWholeBulletinsAndNothingThatOutlivesTheNextRun) {
  if (!straceWorks()) GTEST_SKIP() << "strace is missing, may not trace here, or would trace a cross build's emulator";
  if (kProgramSanitized) GTEST_SKIP() << kSanitizedSweep;
  auto makeCommand = [&](const std::vector<std::string>& prefix) {
    return asTheRunningUser(prefix, programPath().string());
  };
  int leftBehind = 0;
  std::vector<Injection> injections = everyCall(makeCommand, "signal=KILL");
  for (const Injection& injection : injections) {
    SCOPED_TRACE(injection.text());
    ProcessResult result = runIn(makeCommand(straceWords(injection)));
    if (notReached(result)) {
      ++unreached;
      putOldBulletins();
      continue;
    }
    EXPECT_TRUE(endedBySignal(result, SIGKILL));
    Held color = held(true);
    Held plain = held(false);
    EXPECT_NE(color, Held::other);
    EXPECT_NE(plain, Held::other);
    bool betweenTheRenames = injection.call == "renameat" && injection.occurrence == 2;
    EXPECT_EQ(color != plain, betweenTheRenames) << "a mixed pair, or none where one was expected";
    if (!board.temporaries().empty()) ++leftBehind;
    expectNextRunCleansUp();
    putOldBulletins();
  }
  EXPECT_GT(leftBehind, 0);
  EXPECT_LT(unreached, static_cast<int>(injections.size()) / 10);
}

// Where the directory refuses new files, the bulletins are rewritten in place at the commit: a
// failure there gives the first bulletin its old contents back.
TEST_F(CommitTest, RewritesInPlaceKeepThePairWholeUnderFaultsAndSigterm) {
  if (!straceWorks()) GTEST_SKIP() << "strace is missing, may not trace here, or would trace a cross build's emulator";
  if (kProgramSanitized) GTEST_SKIP() << kSanitizedSweep;
  fs::permissions(board.colorFile(), fs::perms(0666));
  fs::permissions(board.plainFile(), fs::perms(0666));
  board.shareLockFile();
  fs::permissions(board.outDirectory(), fs::perms(0555));
  if (geteuid() == 0 && !board.commandAsNobody()) {
    GTEST_SKIP() << "running as root, and setpriv (util-linux) is missing or nobody cannot reach the board";
  }
  auto makeCommand = [&](const std::vector<std::string>& prefix) {
    return geteuid() == 0 ? *board.commandAsNobody(prefix) : asTheRunningUser(prefix, programPath().string());
  };
  ProcessResult normal = runIn(makeCommand({}));
  ASSERT_EQ(normal.exitStatus, 0) << normal.err;
  ASSERT_NE(normal.err.find("rewritten in place"), std::string::npos) << normal.err;
  putOldBulletins();
  int undone = 0;
  for (const char* action : {"error=EIO", "signal=TERM"}) {
    for (const Injection& injection : everyCall(makeCommand, action)) {
      ProcessResult result = runIn(makeCommand(straceWords(injection)));
      if (injection.action == "signal=TERM") {
        expectTerminationKeptThePair(injection, result);
      } else {
        expectFaultKeptThePair(injection, result);
        if (injection.call == "pwrite64" && injection.occurrence == 2) undone += held(true) == Held::old;
      }
      putOldBulletins();
    }
  }
  EXPECT_EQ(undone, 1) << "the second rewrite failing gives the first bulletin back its old contents";
}

// An append-only ".bbs" (chattr +a) may be written but not renamed over: the ".clr" file,
// already replaced by then, is given its old file back.
TEST_F(CommitTest, ATargetThatRefusesTheRenameGivesTheFirstBulletinBack) {
  ProcessOptions options;
  options.directory = board.root();
  if (!onPath("chattr") || runProcess({"chattr", "+a", board.plainFile().string()}, options).exitStatus != 0) {
    GTEST_SKIP() << "chattr +a is not possible here (needs root, e2fsprogs and ext4, xfs or btrfs)";
  }
  ProcessResult result = board.run();
  runProcess({"chattr", "-a", board.plainFile().string()}, options);

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, kWorking + countsOutput(2) + fatalError(75));
  EXPECT_EQ(readFile(board.colorFile()), kOldColor);
  EXPECT_EQ(readFile(board.plainFile()), kOldPlain);
  EXPECT_TRUE(board.temporaries().empty());
}

// A directory that keeps every entry made in it (chattr +a) would keep each failed run's new
// files and backup links for good: it is recognised before anything is made in it, and the
// bulletins are rewritten in place, run after run, with nothing growing beside them; a bulletin
// that does not exist yet cannot be made there, and is refused before anything is changed.
TEST_F(CommitTest, AnAppendOnlyDirectoryGetsItsBulletinsRewrittenInPlaceAndNothingElse) {
  ProcessOptions options;
  options.directory = board.root();
  writeFile(board.outDirectory() / ".quillmar.lock", "");  // made by an earlier run
  if (!onPath("chattr") || runProcess({"chattr", "+a", board.outDirectory().string()}, options).exitStatus != 0) {
    GTEST_SKIP() << "chattr +a is not possible here (needs root, e2fsprogs and ext4, xfs or btrfs)";
  }
  const std::string out = board.absolute("out");
  const std::string notices =
      "quillmar: " + out + "/NEWS.clr: the directory refuses new files; the bulletin is rewritten in place\n" +
      "quillmar: " + out + "/NEWS.bbs: the directory refuses new files; the bulletin is rewritten in place\n";
  for (int run = 0; run < 3; ++run) {
    ProcessResult result = board.run();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, notices);
  }
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(board.outDirectory())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(held(true), Held::fresh);
  EXPECT_EQ(held(false), Held::fresh);

  runProcess({"chattr", "-a", board.outDirectory().string()}, options);
  fs::remove(board.plainFile());
  runProcess({"chattr", "+a", board.outDirectory().string()}, options);
  ProcessResult missing = board.run();
  runProcess({"chattr", "-a", board.outDirectory().string()}, options);

  EXPECT_EQ(names, (std::set<std::string>{".quillmar.lock", "NEWS.bbs", "NEWS.clr"}));
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.out, kWorking + fatalError(75));
  EXPECT_EQ(missing.err, "quillmar: " + out +
                             "/NEWS.clr: the directory refuses new files; the bulletin is rewritten in place\n" +
                             "quillmar: " + out +
                             "/NEWS.bbs: cannot replace: the directory is append-only or immutable, so that no file "
                             "made in it could be removed again (error 75)\n");
  EXPECT_EQ(held(true), Held::fresh);
  EXPECT_FALSE(fs::exists(board.plainFile()));
}

// In a sticky directory only a file's owner may rename over it: a run of nobody may write the
// root-owned ".bbs" but not replace it, and its own ".clr" is given back.
TEST_F(CommitTest, AStickyDirectoryThatRefusesTheSecondRenameGivesTheFirstBulletinBack) {
  std::optional<std::vector<std::string>> asNobody = board.commandAsNobody();
  if (!asNobody) GTEST_SKIP() << "needs root and setpriv (util-linux) to run as nobody";
  fs::permissions(board.outDirectory(), fs::perms(01777));
  ASSERT_EQ(chown(board.colorFile().c_str(), 65534, 65534), 0);
  fs::permissions(board.plainFile(), fs::perms(0666));

  ProcessResult result = runIn(*asNobody);

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, kWorking + countsOutput(2) + fatalError(75));
  const std::string out = board.absolute("out");
  EXPECT_EQ(result.err, "quillmar: " + out + "/NEWS.bbs: cannot replace: Operation not permitted; " + out +
                            "/NEWS.clr keeps its old contents, " + out +
                            "/NEWS.bbs keeps its old contents (error 75)\n");
  EXPECT_EQ(readFile(board.colorFile()), kOldColor);
  EXPECT_EQ(readFile(board.plainFile()), kOldPlain);
  EXPECT_TRUE(board.temporaries().empty());
}

// A commit step that fails names the bulletin (or its directory) and the cause, and says what
// each bulletin holds: given back its old contents, or new where no backup could be kept (a
// file system without hard links, here every link refused), and whether the end state is
// confirmed on the medium. The renames come in the order ".clr", ".bbs"; the third fsync is the
// directory's, the fourth that of the rollback.
TEST_F(CommitTest, AFailedStepSaysWhichBulletinIsNewAndWhichOld) {
  if (!straceWorks()) GTEST_SKIP() << "strace is missing, may not trace here, or would trace a cross build's emulator";
  struct Case {
    const char* what;
    std::vector<std::string> injections;
    std::string err;
    Held color;
    Held plain;
  };
  const std::string out = board.absolute("out");
  const std::string clrNew =
      out + "/NEWS.clr is new and could not be given back its old contents (no backup could be kept)";
  const std::string bbsNew =
      out + "/NEWS.bbs is new and could not be given back its old contents (no backup could be kept)";
  const std::string bothOld = out + "/NEWS.clr keeps its old contents, " + out + "/NEWS.bbs keeps its old contents";
  const std::vector<Case> cases{
      {"the second rename",
       {"renameat:error=EIO:when=2"},
       out + "/NEWS.bbs: cannot replace: Input/output error; " + bothOld,
       Held::old,
       Held::old},
      {"the second rename, without links",
       {"linkat:error=EPERM", "renameat:error=EIO:when=2"},
       out + "/NEWS.bbs: cannot replace: Input/output error; " + clrNew + ", " + out +
           "/NEWS.bbs keeps its old contents",
       Held::fresh,
       Held::old},
      {"the directory's flush",
       {"fsync:error=EIO:when=3"},
       out + ": cannot confirm on disk: Input/output error; " + bothOld,
       Held::old,
       Held::old},
      {"every flush of the directory, without links",
       {"linkat:error=EPERM", "fsync:error=EIO:when=3+"},
       out + ": cannot confirm on disk: Input/output error; " + clrNew + ", " + bbsNew +
           "; this is not confirmed on disk",
       Held::fresh,
       Held::fresh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> options{"-o", "/dev/null"};
    for (const std::string& injection : c.injections) options.insert(options.end(), {"-e", "inject=" + injection});
    ProcessResult result = runIn(command(underStrace(options)));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, kWorking + countsOutput(2) + fatalError(57));
    EXPECT_EQ(result.err, "quillmar: " + c.err + " (error 57)\n");
    EXPECT_EQ(held(true), c.color);
    EXPECT_EQ(held(false), c.plain);
    EXPECT_TRUE(board.temporaries().empty()) << board.temporaries().front();
    putOldBulletins();
  }
}

// A new file that cannot be removed after a failure is named on standard error, and the next
// run removes it.
TEST_F(CommitTest, ANewFileThatCannotBeRemovedIsNamed) {
  if (!straceWorks()) GTEST_SKIP() << "strace is missing, may not trace here, or would trace a cross build's emulator";
  ProcessResult result = runIn(command(
      underStrace({"-o", "/dev/null", "-e", "inject=renameat:error=EIO:when=2", "-e", "inject=unlinkat:error=EIO"})));

  EXPECT_EQ(result.exitStatus, 1);
  // The ".bbs" file's backup link and its new file, neither of which was used.
  const std::string out = literally(board.absolute("out"));
  const std::string leftBehind = "quillmar: " + out +
                                 "/\\.NEWS\\.bbs\\.0(~0)?: cannot be removed: Input/output error; it is left "
                                 "behind\n";
  EXPECT_TRUE(std::regex_match(
      result.err,
      std::regex("quillmar: " + out + "/NEWS\\.bbs: cannot replace: Input/output error; [^\n]* \\(error 57\\)\n" +
                 leftBehind + leftBehind)))
      << result.err;
  EXPECT_EQ(board.temporaries().size(), 2u);
  for (const std::string& name : board.temporaries()) {
    EXPECT_NE(result.err.find(board.absolute("out/" + name) + ": cannot be removed"), std::string::npos) << name;
  }
  expectNextRunCleansUp();
}

// A rewrite in place takes the commit lock as a replacement does: another run's commit is
// waited for, while a reader's read locks on the bulletins are neither taken for it nor waited
// for; where the directory holds no lock file and may not be given one, the run stops, naming
// the lock file, rather than rewrite unserialized.
TEST_F(CommitTest, ARewriteInPlaceTakesTheCommitLockAndWaitsForNoReader) {
  fs::permissions(board.colorFile(), fs::perms(0666));
  fs::permissions(board.plainFile(), fs::perms(0666));
  board.shareLockFile();
  fs::permissions(board.outDirectory(), fs::perms(0555));
  if (geteuid() == 0 && !board.commandAsNobody()) {
    GTEST_SKIP() << "running as root, and setpriv (util-linux) is missing or nobody cannot reach the board";
  }
  const std::vector<std::string> words = geteuid() == 0 ? *board.commandAsNobody() : command({});
  {
    LockHolder colorReader(board.colorFile(), LockHolder::Kind::fcntlRead);
    LockHolder plainReader(board.plainFile(), LockHolder::Kind::fcntlRead);
    ProcessResult result = runIn(words);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_LT(result.seconds, 2.0);
    EXPECT_EQ(held(false), Held::fresh);
  }
  putOldBulletins();
  {
    LockHolder otherRun(board.outDirectory() / ".quillmar.lock", LockHolder::Kind::flock);
    std::thread releasing([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      otherRun.release();
    });
    ProcessResult result = runIn(words);
    releasing.join();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_GE(result.seconds, 0.5);
    EXPECT_EQ(held(true), Held::fresh);
    EXPECT_EQ(held(false), Held::fresh);
  }
  putOldBulletins();
  fs::permissions(board.outDirectory(), fs::perms(0755));
  fs::remove(board.outDirectory() / ".quillmar.lock");
  fs::permissions(board.outDirectory(), fs::perms(0555));
  ProcessResult result = runIn(words);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find("quillmar: " + board.absolute("out/.quillmar.lock") +
                            ": cannot commit: it cannot be made: Permission denied (error 75)\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(held(true), Held::old);
  EXPECT_EQ(held(false), Held::old);
  fs::permissions(board.outDirectory(), fs::perms(0755));
}

// Any bulletin name the file system takes works: the new files' names keep within the 255
// bytes of a name however long the bulletin's is, and the next run still knows them as its own.
TEST_F(CommitTest, ABaseNameUpToTheNameLimitWorks) {
  for (std::size_t length : {std::size_t{236}, std::size_t{240}, std::size_t{251}}) {  // 251 and ".clr" make 255
    SCOPED_TRACE(length);
    const std::string base(length, 'N');
    writeFile(board.config(), "out/" + base + "\r\nboard\r\n" + TempBoard::kBoardName + "\r\ncls\r\n");
    ProcessResult result = board.run();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(readFile(board.outDirectory() / (base + ".clr")), fresh.color);
    EXPECT_EQ(readFile(board.outDirectory() / (base + ".bbs")), fresh.plain);
    EXPECT_TRUE(board.temporaries().empty()) << board.temporaries().front();
  }
}

// A file system that keeps no owners or permission bits (FAT through FUSE refuses fchmod with
// ENOSYS) is no failure: the bulletins are replaced all the same.
TEST_F(CommitTest, AFileSystemThatKeepsNoPermissionBitsIsNoFailure) {
  if (!straceWorks()) GTEST_SKIP() << "strace is missing, may not trace here, or would trace a cross build's emulator";
  if (geteuid() != 0) GTEST_SKIP() << "giving the bulletins to another user, so that fchown is called, needs root";
  for (const char* injection :
       {"fchmod:error=ENOSYS", "fchmod:error=EOPNOTSUPP", "fchown:error=ENOSYS", "fchown:error=EOPNOTSUPP"}) {
    SCOPED_TRACE(injection);
    for (const fs::path& bulletin : {board.colorFile(), board.plainFile()}) {
      ASSERT_EQ(chown(bulletin.c_str(), 65534, 65534), 0);
    }
    ProcessResult result = runIn(command(underStrace({"-o", "/dev/null", "-e", std::string("inject=") + injection})));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, normalRunOutput(2));
    EXPECT_EQ(held(true), Held::fresh);
    EXPECT_EQ(held(false), Held::fresh);
    EXPECT_TRUE(board.temporaries().empty()) << board.temporaries().front();
    putOldBulletins();
  }
}

// An interruption removes the new files however long the path of their directory: here past
// the 4096 bytes of a path that the system's calls take whole.
TEST_F(CommitTest, ASigtermRemovesTheNewFilesInADirectoryOfAnyPathLength) {
  if (!straceWorks()) GTEST_SKIP() << "strace is missing, may not trace here, or would trace a cross build's emulator";
  const std::string component(200, 'D');
  std::string deep = "out";
  int directory = open(board.outDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  for (int level = 0; level < 22; ++level) {  // made one level at a time, as no call takes the whole path
    ASSERT_EQ(mkdirat(directory, component.c_str(), 0755), 0);
    int inner = openat(directory, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(directory);
    ASSERT_GE(directory = inner, 0);
    deep += "/" + component;
  }
  ASSERT_GT(deep.size(), 4096u);
  writeFile(board.config(), deep + "/NEWS\r\nboard\r\n" + TempBoard::kBoardName + "\r\ncls\r\n");

  // The first fsync is that of the ".clr" file, when both new files exist and no signal is held.
  ProcessResult result = runIn(command(underStrace({"-o", "/dev/null", "-e", "inject=fsync:signal=TERM:when=1"})));

  EXPECT_TRUE(endedBySignal(result, SIGTERM)) << result.exitStatus << result.err;
  std::vector<std::string> left;
  DIR* listing = fdopendir(directory);
  ASSERT_NE(listing, nullptr);
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.' && std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") {
      left.emplace_back(entry->d_name);
    }
  }
  closedir(listing);
  EXPECT_TRUE(left.empty()) << left.front();
  runProcess({"rm", "-rf", (board.outDirectory() / component).string()});
}

// Both bulletins reach the medium before either takes its place, the terminating signals are
// held off while they do, and the directory is synced after the renames, so that an exit
// status 0 means the new pair survives a power cut. Each new file is marked as the run's from
// its creation on.
TEST_F(CommitTest, TheCommitSyncsBothFilesThenRenamesWithSignalsHeldThenSyncsTheDirectory) {
  if (!straceWorks()) GTEST_SKIP() << "strace is missing, may not trace here, or would trace a cross build's emulator";
  ProcessResult result =
      runIn(command(underStrace({"-e", "trace=fsync,renameat,rename,rt_sigprocmask,flock,linkat,openat,close"})));
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  std::vector<std::string> steps;
  std::istringstream lines(result.err);
  const std::regex lockFileOpened("^openat\\(.*\"\\.quillmar\\.lock\".* = ([0-9]+)$");
  const std::regex newFileMade("^openat\\(.*\"\\.NEWS\\.(clr|bbs)\\.0\".*O_CREAT.* = ([0-9]+)$");
  std::string lockFile;            // the descriptor of the lock file, whose close lets the lock go
  std::set<std::string> newFiles;  // the descriptors of the new files, which the run marks as its own
  for (std::string line; std::getline(lines, line);) {
    std::smatch opened;
    if (std::regex_match(line, opened, lockFileOpened)) lockFile = opened[1];
    if (std::regex_match(line, opened, newFileMade)) newFiles.insert(opened[2]);
    if (line.starts_with("fsync(")) steps.push_back("fsync");
    if (line.starts_with("flock(") && line.find("LOCK_EX") != std::string::npos) {
      const std::string descriptor = line.substr(6, line.find(',') - 6);
      steps.push_back(newFiles.contains(descriptor) ? "mark" : "lock");
    }
    if (!lockFile.empty() && line.starts_with("close(" + lockFile + ")")) {
      steps.push_back("unlock");
      lockFile.clear();
    }
    if (line.starts_with("linkat(")) steps.push_back("link");
    if (line.starts_with("renameat(") && line.find("\"NEWS.clr\"") != std::string::npos) steps.push_back("clr");
    if (line.starts_with("renameat(") && line.find("\"NEWS.bbs\"") != std::string::npos) steps.push_back("bbs");
    if (line.starts_with("rt_sigprocmask(SIG_BLOCK, [HUP INT QUIT TERM TSTP]")) steps.push_back("hold");
    if (line.starts_with("rt_sigprocmask(SIG_SETMASK, []")) steps.push_back("release");
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"mark", "mark", "fsync", "fsync", "lock", "hold", "link", "link", "clr",
                                             "bbs", "fsync", "release", "unlock"}))
      << result.err;
  EXPECT_EQ(readFile(board.colorFile()), fresh.color);
  EXPECT_EQ(readFile(board.plainFile()), fresh.plain);
  EXPECT_TRUE(board.temporaries().empty());
}

// The new file is created for its owner alone and only then given the bits of the file it
// replaces, so that even under umask 000 nobody else can open it in between; a refusal of the
// bits fails the run instead of leaving other bits on the bulletin.
TEST_F(CommitTest, TheNewFileIsPrivateUntilItHasTheBitsOfTheBulletin) {
  if (!straceWorks()) GTEST_SKIP() << "strace is missing, may not trace here, or would trace a cross build's emulator";
  fs::permissions(board.colorFile(), fs::perms(0640));
  std::vector<std::string> underUmask{"sh", "-c", "umask 000 && exec \"$@\"", "sh"};
  for (const std::string& word : underStrace({"-e", "trace=openat,fchmod"})) underUmask.push_back(word);
  underUmask.insert(underUmask.end(), {programPath().string(), "board.cfg"});
  ProcessResult traced = runIn(underUmask);
  ASSERT_EQ(traced.exitStatus, 0) << traced.err;
  std::smatch created;
  ASSERT_TRUE(std::regex_search(
      traced.err, created,
      std::regex("openat\\([0-9]+, \"\\.NEWS\\.clr\\.0\", O_WRONLY\\|O_CREAT\\|O_EXCL[^)]*, 0600\\) = "
                 "([0-9]+)")))
      << traced.err;
  EXPECT_TRUE(std::regex_search(traced.err, std::regex("fchmod\\(" + created[1].str() + ", 0640\\) += 0")))
      << traced.err;
  EXPECT_EQ(fs::status(board.colorFile()).permissions(), fs::perms(0640));

  putOldBulletins();
  ProcessResult refused = runIn(command(underStrace({"-o", "/dev/null", "-e", "inject=fchmod:error=EPERM"})));
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.out, kWorking + fatalError(75));
  EXPECT_EQ(held(true), Held::old);
  EXPECT_EQ(held(false), Held::old);
  EXPECT_TRUE(board.temporaries().empty());
}

// Another run's commit holds the directory's lock file for milliseconds; this run's commit waits.
TEST_F(CommitTest, ACommitWaitsWhileAnotherHoldsTheDirectoryLock) {
  writeFile(board.outDirectory() / ".quillmar.lock", "");
  LockHolder holder(board.outDirectory() / ".quillmar.lock", LockHolder::Kind::flock);
  std::thread releasing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    holder.release();
  });
  ProcessResult result = board.run();
  releasing.join();

  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, normalRunOutput(2));
  EXPECT_GE(result.seconds, 0.5);
  EXPECT_EQ(held(true), Held::fresh);
  EXPECT_EQ(held(false), Held::fresh);
}

}  // namespace
}  // namespace quillmar::integration
