// SPDX-License-Identifier: ISC
// terminal_test.cpp -- the executable on a real terminal, read back from tmux
// The executable on a real terminal: tmux panes of several sizes, read back with capture-pane
// and the pane's cursor, wrapping and scrolling-region state; job control from an interactive
// shell; a pseudo-terminal relay that holds back the terminal's answers as a slow link does;
// and the signals that end a run.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "harness.h"

namespace quillmar::integration {
namespace {

namespace fs = std::filesystem;

const char kPauseMessage[] = "Access denied, pausing 10 seconds before retry...";

// The cursor row and column (0-based), whether the cursor shows, and the scrolling region.
const char kCursorState[] = "#{cursor_y} #{cursor_x} #{cursor_flag} #{scroll_region_upper} #{scroll_region_lower}";
const char kRestoredState[] = "#{cursor_flag} #{scroll_region_upper} #{scroll_region_lower}";
// Whether the cursor shows, whether automatic wrapping is on, and the scrolling region.
const char kModeState[] = "#{cursor_flag} #{wrap_flag} #{scroll_region_upper} #{scroll_region_lower}";

// Runs a command between two records of the terminal modes, leaving Ctrl-C and Ctrl-\ to the
// command and writing no core file. When LISTEN gives tenths of a second, it then keeps in
// "leaked" whatever input comes until that long passes without any: what the next program
// would have read. It ends with AFTER on a row of its own, and with the command's status.
const char kProbeScript[] =
    "trap : INT QUIT\n"
    "ulimit -c 0\n"
    "stty -g > tty.before\n"
    "start=$(date +%s%N)\n"
    "\"$@\"\n"
    "status=$?\n"
    "echo $(( ($(date +%s%N) - start) / 1000000 )) > elapsed.ms\n"
    "stty -g > tty.after\n"
    "if [ -n \"$LISTEN\" ]; then\n"
    "  stty -icanon -echo min 0 time \"$LISTEN\"\n"
    "  cat -v > leaked\n"
    "  stty \"$(cat tty.after)\"\n"
    "fi\n"
    "printf '\\nAFTER'\n"
    "exit $status\n";

std::string shellQuoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool waitFor(const std::function<bool()>& condition, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  return true;
}

// The size of a pane, and whether every byte written to it is kept (in "pane.bytes").
struct PaneOptions {
  int columns = 80;
  int rows = 25;
  bool keepBytes = false;
};

// A tmux pane (80x25 unless told otherwise) without status line on a server of its own,
// running a shell script from a directory. The script's shell ignores Ctrl-C and Ctrl-\ for
// itself (its traps are not inherited), so after the command it still records the exit status
// in the file "rc". When the bytes are kept, the command waits until their capture runs.
class TmuxPane {
 public:
  TmuxPane(const fs::path& directory, const std::string& command, PaneOptions options = {}) : directory_(directory) {
    static std::atomic<int> panes{0};
    socket_ = "quillmar-it-" + std::to_string(getpid()) + "-" + std::to_string(panes++);
    fs::path configuration = directory / "tmux.conf";
    writeFile(configuration, "set -g status off\nset -g remain-on-exit on\nset -g default-shell /bin/sh\n");
    std::string gate = options.keepBytes ? "until [ -e go ]; do sleep 0.02; done; " : "";
    std::string script = "trap : INT QUIT; " + gate + command + "; echo $? > rc; exec sleep 600";
    ProcessResult started =
        tmux({"-f", configuration.string(), "new-session", "-d", "-x", std::to_string(options.columns), "-y",
              std::to_string(options.rows), "-c", directory.string(), script});
    if (started.exitStatus != 0) throw std::runtime_error("tmux new-session failed: " + started.err);
    socketPath_ = state("#{socket_path}");
    if (options.keepBytes) {
      tmux({"pipe-pane", "-o", "cat > " + shellQuoted((directory / "pane.bytes").string())});
      writeFile(directory / "go", "");
    }
  }

  // The server leaves its socket file behind when it ends.
  ~TmuxPane() {
    tmux({"kill-server"});
    if (!socketPath_.empty()) unlink(socketPath_.c_str());
  }

  /// The 25 rows as shown, each with the blanks that were written but none after them.
  std::vector<std::string> rows() {
    std::string text = tmux({"capture-pane", "-p", "-N"}).out;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  std::string state(const std::string& format) {
    std::string out = tmux({"display-message", "-p", format}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  /// One row as shown, with the escape sequences of its colors (from the default colors).
  std::string rowWithColors(int index) {
    std::string row = std::to_string(index);
    std::string text = tmux({"capture-pane", "-p", "-N", "-e", "-S", row, "-E", row}).out;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  void sendKeys(const std::string& keys) { tmux({"send-keys", keys}); }

  /// Types a line into the pane and presses Enter (unless told not to).
  void type(const std::string& line, bool enter = true) {
    tmux({"send-keys", "-l", line});
    if (enter) tmux({"send-keys", "Enter"});
  }

  void resize(int columns, int rows) {
    tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  }

  /// Every byte written to the pane so far (when kept).
  std::string bytes() { return readFile(directory_ / "pane.bytes"); }

  bool shows(const std::string& text) {
    for (const std::string& row : rows()) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  }

  /// The exit status the script recorded, "" while the command still runs.
  std::string exitStatus() {
    fs::path rc = directory_ / "rc";
    if (!fs::exists(rc)) return "";
    std::string text = readFile(rc);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  ProcessResult tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"tmux", "-L", socket_});
    return runProcess(arguments);
  }

  fs::path directory_;
  std::string socket_;
  std::string socketPath_;
};

// The newest first, as the bulletin lists the two callers of the board's log.
const std::vector<std::string> kTwoCallers{"CARLA DIAZ called yesterday afternoon at 12:02 p.m.",
                                           "TED NAKAMURA called yesterday morning at 7:14 a.m."};

std::string withoutLineEnd(const std::string& line) { return line.substr(0, line.size() - 2); }

// The diagnostics of the failed runs below, on standard error: the same terminal, written once
// the run has given it back.
std::string notFoundDiagnostic(const TempBoard& board) {
  return "quillmar: config file \"NOSUCH.CFG\": " + board.absolute("nosuch.cfg") +
         ": cannot open for reading: No such file or directory (error 53)";
}
const std::string kMissingArgumentDiagnostic =
    "quillmar: missing config filename (command line \"\"); usage: quillmar CONFIG-FILE";

// The pause's diagnostic on standard error, which names the process holding the caller log.
std::string pauseDiagnostic(const TempBoard& board, const LockHolder& holder) {
  return "quillmar: " + board.absolute("board/callers.log") + ": cannot open for reading: held by process " +
         std::to_string(holder.pid()) + " (" + LockHolder::kName + ") (error 70), retry 1 of 3 in 10 seconds";
}

// Text as a terminal with its usual output mode passes it on: a CR before each LF.
std::string asPassedOn(const std::string& text) {
  std::string passed;
  for (char c : text) passed += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return passed;
}

// The rows that text written from the top of a clear pane shows.
std::vector<std::string> rowsShowing(const std::string& text, int rows = 25) {
  std::vector<std::string> shown;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string row = text.substr(start, end - start);
    if (!row.empty() && row.back() == '\r') row.pop_back();
    shown.push_back(row);
    start = end + 1;
  }
  shown.resize(static_cast<std::size_t>(rows));
  return shown;
}

// The rows that text written from the top of a clear pane of that many rows shows at its end.
std::vector<std::string> lastRowsShowing(const std::string& text, int rows) {
  int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  std::vector<std::string> shown = rowsShowing(text, std::max(lines, rows));
  return std::vector<std::string>(shown.end() - rows, shown.end());
}

// The last processor that this test may run on.
int lastProcessor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  for (int processor = CPU_SETSIZE - 1; processor > 0; --processor) {
    if (CPU_ISSET(processor, &allowed)) return processor;
  }
  return 0;
}

// Keeps one processor busy for its lifetime, with a child process that spins there.
class BusyProcessor {
 public:
  explicit BusyProcessor(int processor) {
    pid_ = fork();
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(processor, &only);
    sched_setaffinity(0, sizeof only, &only);
    std::atomic<unsigned long> spins{0};
    for (;;) spins.fetch_add(1, std::memory_order_relaxed);
  }
  ~BusyProcessor() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  BusyProcessor(const BusyProcessor&) = delete;
  BusyProcessor& operator=(const BusyProcessor&) = delete;

 private:
  pid_t pid_;
};

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("tmux")) GTEST_SKIP() << "tmux is not installed: the real-terminal tests need it";
    unsetenv("TMUX");
    writeFile(board.callerLog(),
              logPreamble() + boardEntry("TED NAKAMURA", "07:14") + boardEntry("CARLA DIAZ", "12:02"));
    writeFile(board.root() / "probe.sh", kProbeScript);
    placeProgram(board.root() / "quillmar");
  }

  std::string quillmarCommand(const std::string& arguments) {
    return programShellCommand() + (arguments.empty() ? "" : " " + arguments);
  }

  static std::vector<std::string> blankRows() { return std::vector<std::string>(25, ""); }

  // Removes what a probe left, so that the next pane on this board starts without it.
  void forgetProbe() {
    for (const char* name :
         {"tty.before", "tty.after", "tty.stopped", "tty.killed", "leaked", "elapsed.ms", "rc", "go", "pane.bytes"}) {
      fs::remove(board.root() / name);
    }
  }

  // What the run left behind, as the probe saw it: the cursor shown, wrapping on, the whole
  // screen scrolling, the terminal modes as before, and AFTER in the default colors.
  void expectGivenBack(TmuxPane& pane, int rows = 25) {
    EXPECT_EQ(pane.state(kModeState), "1 1 0 " + std::to_string(rows - 1))
        << "cursor shown, wrapping on, the whole screen scrolling";
    EXPECT_EQ(readFile(board.root() / "tty.after"), readFile(board.root() / "tty.before")) << "terminal modes";
    std::vector<std::string> shown = pane.rows();
    auto after = std::find(shown.begin(), shown.end(), "AFTER");
    ASSERT_NE(after, shown.end()) << "the probe's AFTER is not shown";
    EXPECT_EQ(pane.rowWithColors(static_cast<int>(after - shown.begin())), "AFTER") << "not in the default colors";
  }

  // What the shell has at its prompt once a stopped run has had its say (the held diagnostic,
  // which the run writes once it has given the terminal back): the cursor shown, wrapping on,
  // the whole screen scrolling, and the terminal modes as before the run, as a command typed
  // at the prompt records them in the file named.
  void expectTheShellHasTheTerminal(TmuxPane& pane, const std::string& record) {
    EXPECT_EQ(pane.state(kModeState), "1 1 0 24") << "cursor shown, wrapping on, the whole screen scrolling";
    pane.type("stty -g > " + record + ".part && mv " + record + ".part " + record);
    ASSERT_TRUE(waitFor([&] { return fs::exists(board.root() / record); }, 10)) << "the shell took no command";
    EXPECT_EQ(readFile(board.root() / record), readFile(board.root() / "tty.before")) << "terminal modes";
  }

  static bool ranOut(TmuxPane& pane, double seconds) {
    return waitFor([&] { return !pane.exitStatus().empty(); }, seconds);
  }

  TempBoard board;
};

// The tests that wait through a whole ten-second pause.
class TerminalPauseTest : public TerminalTest {};

TEST_F(TerminalTest, NormalRunDrawsItsLinesAboveTheBottomRowAndGivesTheTerminalBack) {
  TmuxPane pane(board.root(), quillmarCommand("board.cfg"));
  std::vector<std::string> expected = blankRows();
  expected[20] = "QUILLMAR Working...";
  expected[21] = "Done.  ";
  expected[22] = kCreditLine;

  ASSERT_TRUE(waitFor([&] { return !pane.exitStatus().empty(); }, 10));
  waitFor([&] { return pane.rows() == expected; }, 3);

  EXPECT_EQ(pane.exitStatus(), "0");
  EXPECT_EQ(pane.rows(), expected);
  EXPECT_EQ(pane.state(kCursorState), "23 0 1 0 24") << "cursor at row 24, column 1, shown; whole screen scrolls";
  BulletinPair bulletins = boardBulletins(
      {"CARLA DIAZ called yesterday afternoon at 12:02 p.m.", "TED NAKAMURA called yesterday morning at 7:14 a.m."});
  EXPECT_EQ(readFile(board.colorFile()), bulletins.color);
  EXPECT_EQ(readFile(board.plainFile()), bulletins.plain);
}

TEST_F(TerminalTest, MissingArgumentWithCursorOnBottomRowScrollsOnlyTheRowsAbove) {
  // Rows 3 and 24 and the bottom row are marked; the cursor is left at row 25, column 1.
  TmuxPane pane(board.root(), "printf '\\033[3;1HTOP\\033[24;1HMARK24\\033[25;1HBOTTOM\\r'; " + quillmarCommand(""));
  std::vector<std::string> expected = blankRows();
  expected[0] = "TOP";
  expected[21] = "MARK24";
  expected[22] = "Missing config filename";
  // The diagnostic on standard error, the same terminal, comes once the console has given the
  // terminal back: below its lines, and not over the bottom row where the cursor was found.
  expected[23] = kMissingArgumentDiagnostic;
  expected[24] = "BOTTOM";

  ASSERT_TRUE(waitFor([&] { return !pane.exitStatus().empty(); }, 10));
  waitFor([&] { return pane.rows() == expected; }, 3);

  EXPECT_EQ(pane.exitStatus(), "1");
  EXPECT_EQ(pane.rows(), expected);
  EXPECT_EQ(pane.state(kCursorState), "24 0 1 0 24");
  EXPECT_FALSE(fs::exists(board.colorFile()));
  EXPECT_FALSE(fs::exists(board.plainFile()));
}

TEST_F(TerminalTest, CtrlCDuringTheRetryPauseRestoresTheTerminalAndKeepsTheBulletins) {
  ProcessResult seeding = board.run();
  ASSERT_EQ(seeding.exitStatus, 0) << seeding.out;
  std::string previousColor = readFile(board.colorFile());
  std::string previousPlain = readFile(board.plainFile());
  LockHolder holder(board.callerLog(), LockHolder::Kind::flock);
  TmuxPane pane(board.root(), quillmarCommand("board.cfg"));

  ASSERT_TRUE(waitFor([&] { return pane.shows(kPauseMessage); }, 10));
  EXPECT_EQ(pane.state(kCursorState), "23 0 0 0 23") << "while it runs: cursor hidden, bottom row kept out";
  pane.sendKeys("C-c");

  // Well inside the ten-second pause.
  ASSERT_TRUE(waitFor([&] { return !pane.exitStatus().empty(); }, 5));
  EXPECT_EQ(pane.exitStatus(), "130");
  waitFor([&] { return pane.state("#{cursor_flag}") == "1"; }, 3);
  // The cursor itself stands after the "^C" that the terminal echoed.
  EXPECT_EQ(pane.state(kRestoredState), "1 0 24");
  EXPECT_TRUE(board.temporaries().empty());
  EXPECT_EQ(readFile(board.colorFile()), previousColor);
  EXPECT_EQ(readFile(board.plainFile()), previousPlain);
}

TEST_F(TerminalTest, CtrlCWhileAReplacementIsOpenRemovesIt) {
  // The ".bbs" bulletin is a link into a read-only file system mounted for the run alone, so
  // its open pauses after the ".clr" replacement has been created.
  fs::path readOnly = board.root() / "rofs";
  fs::create_directory(readOnly);
  if (!onPath("unshare") ||
      runProcess({"unshare", "-m", "sh", "-c", "mount -t tmpfs tmpfs " + shellQuoted(readOnly.string())}).exitStatus !=
          0) {
    GTEST_SKIP() << "cannot mount a private read-only file system here (needs unshare -m and mount rights)";
  }
  ProcessResult seeding = board.run();
  ASSERT_EQ(seeding.exitStatus, 0) << seeding.out;
  std::string previousColor = readFile(board.colorFile());
  fs::remove(board.plainFile());
  fs::create_symlink("../rofs/NEWS.bbs", board.plainFile());
  std::string mountAndRun =
      "mount -t tmpfs -o size=64k tmpfs rofs && printf x > rofs/NEWS.bbs && mount -o remount,ro rofs && "
      "exec \"$0\" \"$@\" board.cfg";
  TmuxPane pane(board.root(), "unshare -m sh -c " + shellQuoted(mountAndRun) + " " + quillmarCommand(""));

  ASSERT_TRUE(waitFor([&] { return pane.shows(kPauseMessage); }, 10));
  std::vector<std::string> during = board.temporaries();
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(during[0].starts_with(".NEWS.clr.")) << during[0];
  pane.sendKeys("C-c");

  ASSERT_TRUE(waitFor([&] { return !pane.exitStatus().empty(); }, 5));
  EXPECT_EQ(pane.exitStatus(), "130");
  EXPECT_TRUE(board.temporaries().empty());
  EXPECT_EQ(readFile(board.colorFile()), previousColor);
  waitFor([&] { return pane.state("#{cursor_flag}") == "1"; }, 3);
  EXPECT_EQ(pane.state(kRestoredState), "1 0 24");
}

TEST_F(TerminalTest, CtrlBackslashDuringThePauseEndsTheRunByItsSignal) {
  if (emulated()) {
    GTEST_SKIP() << "under emulation: qemu-user writes its own line about the core-dumping signal onto the terminal";
  }
  ProcessResult seeding = board.run();
  ASSERT_EQ(seeding.exitStatus, 0) << seeding.out;
  std::string previousColor = readFile(board.colorFile());
  std::string previousPlain = readFile(board.plainFile());
  LockHolder holder(board.callerLog(), LockHolder::Kind::flock);
  TmuxPane pane(board.root(), "sh probe.sh ./quillmar board.cfg");

  ASSERT_TRUE(waitFor([&] { return pane.shows(kPauseMessage); }, 10));
  EXPECT_EQ(pane.state(kModeState), "0 0 0 23") << "while it runs: cursor hidden, wrapping off, bottom row kept out";
  pane.sendKeys("C-\\");

  ASSERT_TRUE(ranOut(pane, 5));
  EXPECT_EQ(pane.exitStatus(), "131");
  // Nothing echoed; the held diagnostic comes on the status row once the terminal is given
  // back, folded at the terminal's width, and the shell says why the command ended.
  std::vector<std::string> shown = pane.rows();
  std::string diagnostic = pauseDiagnostic(board, holder);
  std::vector<std::string> expected{
      "QUILLMAR Working...", kPauseMessage, diagnostic.substr(0, 80), diagnostic.substr(80), "Quit", "", "AFTER"};
  EXPECT_EQ(std::vector<std::string>(shown.end() - 7, shown.end()), expected) << ::testing::PrintToString(shown);
  expectGivenBack(pane);
  EXPECT_TRUE(board.temporaries().empty());
  EXPECT_EQ(readFile(board.colorFile()), previousColor);
  EXPECT_EQ(readFile(board.plainFile()), previousPlain);
}

// A run interrupted by Ctrl-C dies by the signal, so the shell running a loop of runs ends the
// loop at once instead of going on with the next run.
TEST_F(TerminalTest, CtrlCEndsAShellLoopAtItsFirstRun) {
  if (!onPath("bash")) GTEST_SKIP() << "bash is not installed";
  LockHolder holder(board.callerLog(), LockHolder::Kind::flock);
  TmuxPane pane(
      board.root(),
      "sh probe.sh bash -c 'for i in 1 2 3; do echo $i >> runs; ./quillmar board.cfg; done; echo over >> runs'");

  ASSERT_TRUE(waitFor([&] { return pane.shows(kPauseMessage); }, 10));
  pane.sendKeys("C-c");

  ASSERT_TRUE(ranOut(pane, 5)) << "the loop went on after Ctrl-C";
  EXPECT_EQ(pane.exitStatus(), "130");
  EXPECT_EQ(readFile(board.root() / "runs"), "1\n");
  expectGivenBack(pane);
}

// Ctrl-Z stops a wrapper script's shell at once, and on one busy processor the interactive
// shell has taken the terminal back before the run's handler runs: the run gives it back all
// the same, before the held diagnostic, which comes whole, and a kill leaves it so. One try for
// each shell here; QUILLMAR_JOB_CONTROL_TRIES asks for more.
TEST_F(TerminalTest, CtrlZInAWrapperScriptOnOneBusyProcessorGivesTheShellItsTerminal) {
  if (!onPath("taskset")) GTEST_SKIP() << "taskset is not installed";
  const char* asked = std::getenv("QUILLMAR_JOB_CONTROL_TRIES");
  int tries = asked != nullptr ? std::max(1, std::atoi(asked)) : 1;
  int processor = lastProcessor();
  writeFile(board.root() / "lastten.sh", "./quillmar board.cfg\necho finished\n");
  struct Shell {
    const char* name;
    const char* command;
  };
  for (const Shell& shell : std::vector<Shell>{{"dash", "dash -i"}, {"bash", "bash --norc --noprofile -i"}}) {
    if (!onPath(shell.name)) {
      std::cout << "skipped under " << shell.name << ": not installed\n";
      continue;
    }
    for (int attempt = 1; attempt <= tries; ++attempt) {
      SCOPED_TRACE(std::string(shell.name) + ", try " + std::to_string(attempt));
      forgetProbe();
      LockHolder holder(board.callerLog(), LockHolder::Kind::flock);
      std::string diagnostic = pauseDiagnostic(board, holder);
      BusyProcessor busy(processor);
      TmuxPane pane(board.root(),
                    "env PS1='$ ' HISTFILE=/dev/null taskset -c " + std::to_string(processor) + " " + shell.command);
      pane.type("stty -g > tty.before");
      pane.type("sh lastten.sh");
      ASSERT_TRUE(waitFor([&] { return pane.shows(kPauseMessage); }, 20));
      pane.sendKeys("C-z");
      ASSERT_TRUE(waitFor([&] { return pane.shows("Stopped") && pane.shows(diagnostic.substr(0, 40)); }, 10));
      std::string shown;
      for (const std::string& row : pane.rows()) shown += row;
      EXPECT_NE(shown.find(diagnostic), std::string::npos) << "the diagnostic is cut: " << shown;
      expectTheShellHasTheTerminal(pane, "tty.stopped");

      pane.type("kill %1");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      expectTheShellHasTheTerminal(pane, "tty.killed");
    }
  }
}

// A terminal behind a slow link answers the cursor query late, or never: the message still
// stands where the cursor was, and no answer is echoed or left for the shell to read.
class SlowLinkTest : public TerminalTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SlowLinkTest, TheCursorReportNeverReachesTheShell) {
  std::string relay = programShellCommand(QUILLMAR_PTY_RELAY);
  TmuxPane pane(board.root(), "printf '\\033[5;1HMARK\\r\\n'; " + relay + " " + GetParam() +
                                  " env LISTEN=15 sh probe.sh ./quillmar nosuch.cfg");
  std::vector<std::string> expected = blankRows();
  expected[4] = "MARK";
  expected[5] = withoutLineEnd(kNotFound);
  expected[6] = notFoundDiagnostic(board).substr(0, 80);  // wrapped at the terminal's width
  expected[7] = notFoundDiagnostic(board).substr(80);
  expected[9] = "AFTER";

  ASSERT_TRUE(ranOut(pane, 15));
  EXPECT_EQ(pane.exitStatus(), "1");
  EXPECT_EQ(pane.rows(), expected);
  EXPECT_EQ(readFile(board.root() / "leaked"), "") << "reached the shell";
  // The answer is waited for three seconds at most; the rest is the run's own time.
  EXPECT_LT(std::stoi(readFile(board.root() / "elapsed.ms")), 3400) << "the wait for an answer is bounded";
  expectGivenBack(pane);
}

// Keys and answers held back 300 or 600 ms, or never sent; or each direction 300 ms.
INSTANTIATE_TEST_SUITE_P(AnswersHeldBack, SlowLinkTest, ::testing::Values("300", "600", "drop", "300/300"));

// Over a link that delays each way by a second, the terminal's answer comes after some two
// seconds: it is still read, the message stands where the cursor was, nothing of the answer
// reaches the shell, and keys typed once the message shows reach it whole. The parameter
// places the cursor before the run.
class OneSecondLinkTest : public TerminalTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OneSecondLinkTest, TheAnswerIsReadAndKeysTypedAfterItReachTheShell) {
  std::string relay = programShellCommand(QUILLMAR_PTY_RELAY);
  TmuxPane pane(board.root(),
                relay + " 1000/1000 env LISTEN=30 sh probe.sh sh -c \"printf '" + GetParam() + "'; exec ./quillmar\"");
  ASSERT_TRUE(waitFor([&] { return pane.shows("Missing config filename"); }, 10));
  pane.type("echo ok");

  ASSERT_TRUE(ranOut(pane, 20));
  EXPECT_EQ(pane.exitStatus(), "1");
  EXPECT_EQ(readFile(board.root() / "leaked"), "echo ok\n") << "what reached the shell";
  std::vector<std::string> expected = blankRows();
  int row = 4;  // where the message goes: below MARK, or at row 10, column 5
  if (std::string(GetParam()) == "\\033[10;5H") {
    row = 9;
    expected[9] = "    " + withoutLineEnd(kMissingArgument);
  } else {
    expected[4] = "MARK";
    expected[++row] = withoutLineEnd(kMissingArgument);
  }
  expected[row + 1] = kMissingArgumentDiagnostic;
  expected[row + 3] = "AFTER";
  EXPECT_EQ(pane.rows(), expected);
  expectGivenBack(pane);
}

INSTANTIATE_TEST_SUITE_P(CursorPlaces, OneSecondLinkTest, ::testing::Values("\\033[5;1HMARK\\r\\n", "\\033[10;5H"));

// Keys typed before the run are the shell's: with input waiting, the terminal is not asked
// where its cursor is (the answer would be read after them), the message goes out as plain
// text at the cursor, and every key typed reaches the next reader.
TEST_F(TerminalTest, KeysTypedAheadAreNotReadAndReachTheShell) {
  struct Case {
    const char* name;
    const char* typed;
    bool enter;
    std::vector<std::string> shownTop;  // the echo of the keys, then the message
    const char* leaked;
  };
  const std::vector<Case> cases{
      {"a whole line", "echo typed-ahead", true, {"echo typed-ahead", "Missing config filename"}, "echo typed-ahead\n"},
      {"part of a line", "partial", false, {"partialMissing config filename"}, "partial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forgetProbe();
    TmuxPane pane(board.root(), "LISTEN=10 sh probe.sh sh -c 'sleep 1; exec ./quillmar'",
                  PaneOptions{.keepBytes = true});
    pane.type(c.typed, c.enter);
    ASSERT_TRUE(ranOut(pane, 10));
    waitFor([&] { return pane.bytes().ends_with("AFTER"); }, 3);

    EXPECT_EQ(pane.exitStatus(), "1");
    EXPECT_EQ(readFile(board.root() / "leaked"), c.leaked) << "what reached the shell";
    EXPECT_EQ(pane.bytes().find("\033[6n"), std::string::npos) << "the cursor was asked for";
    std::vector<std::string> expected = blankRows();
    std::copy(c.shownTop.begin(), c.shownTop.end(), expected.begin());
    expected[c.shownTop.size()] = kMissingArgumentDiagnostic;
    expected[c.shownTop.size() + 2] = "AFTER";
    EXPECT_EQ(pane.rows(), expected);
    expectGivenBack(pane);
  }
}

// An interrupt while the answer is still awaited waits for it too before it gives the terminal
// back. The run is a background command of the inner shell (same process group, so still in
// the foreground) to have its process ID at hand, with the terminal as its input again.
TEST_F(TerminalTest, AnInterruptWhileTheCursorReportIsAwaitedStillSwallowsIt) {
  std::string relay = programShellCommand(QUILLMAR_PTY_RELAY);
  TmuxPane pane(board.root(), "printf '\\033[5;1HMARK\\r\\n'; " + relay +
                                  " 600 env LISTEN=15 sh probe.sh sh -c "
                                  "'exec 3<&0; ./quillmar nosuch.cfg <&3 3<&- & sleep 0.25; kill -TERM $!; wait $!'");

  ASSERT_TRUE(ranOut(pane, 15));
  EXPECT_EQ(pane.exitStatus(), "143");
  EXPECT_EQ(readFile(board.root() / "leaked"), "") << "reached the shell";
  // Row 6 holds what the shell says of the job's end; nothing else was written.
  std::vector<std::string> expected = blankRows();
  expected[4] = "MARK";
  expected[7] = "AFTER";
  std::vector<std::string> shown = pane.rows();
  shown.at(5) = "";
  EXPECT_EQ(shown, expected);
  expectGivenBack(pane);
}

// The cursor is asked only of a terminal that is both standard input and standard output and
// has the run in its foreground; otherwise an early message goes out as plain text at the
// cursor, with no escape sequence at all.
TEST_F(TerminalTest, OnlyTheTerminalOfInputAndOutputIsAskedWhereItsCursorIs) {
  struct Case {
    const char* name;
    const char* command;
  };
  for (const Case& c : std::vector<Case>{{"input from /dev/null", "sh -c './quillmar nosuch.cfg < /dev/null'"},
                                         {"no controlling terminal", "setsid -w ./quillmar nosuch.cfg"}}) {
    SCOPED_TRACE(c.name);
    forgetProbe();
    TmuxPane pane(board.root(), std::string("printf '\\033[5;1HMARK\\r\\n'; LISTEN=10 sh probe.sh ") + c.command,
                  PaneOptions{.keepBytes = true});
    ASSERT_TRUE(ranOut(pane, 10));
    waitFor([&] { return pane.bytes().ends_with("AFTER"); }, 3);

    EXPECT_EQ(pane.exitStatus(), "1");
    EXPECT_EQ(pane.bytes(), asPassedOn("\033[5;1HMARK\r\n" + kNotFound + notFoundDiagnostic(board) + "\n\nAFTER"));
    EXPECT_EQ(readFile(board.root() / "leaked"), "");
    expectGivenBack(pane);
  }
}

// Standard output is the terminal, but the run is not in its foreground: the terminal is left
// as it is, and the run writes what it would write to a pipe.
TEST_F(TerminalTest, ABackgroundRunWritesOnlyTheTextStream) {
  struct Case {
    const char* name;
    const char* arguments;
    std::string output;  // with the diagnostic that follows it
  };
  const std::vector<Case> cases{{"normal run", " board.cfg", normalRunOutput(2)},
                                {"missing argument", "", kMissingArgument + kMissingArgumentDiagnostic + "\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forgetProbe();
    TmuxPane pane(
        board.root(),
        std::string("printf 'BEFORE\\r\\n'; sh probe.sh sh -c 'set -m; ./quillmar") + c.arguments + " & wait $!'",
        PaneOptions{.keepBytes = true});
    ASSERT_TRUE(ranOut(pane, 10));
    waitFor([&] { return pane.bytes().ends_with("AFTER"); }, 3);

    std::string text = "BEFORE\r\n" + c.output + "\nAFTER";
    EXPECT_EQ(pane.bytes(), asPassedOn(text));
    EXPECT_EQ(pane.rows(), rowsShowing(text));
    expectGivenBack(pane);
  }
  EXPECT_EQ(readFile(board.plainFile()), boardBulletins(kTwoCallers).plain);
}

// A terminal of no known kind, one that takes no ANSI cursor control, and one too short for a
// scrolling region above its bottom row are left as they are and get only the text stream.
TEST_F(TerminalTest, ATerminalThatCannotBeDrawnOnGetsOnlyTheTextStream) {
  struct Case {
    const char* setting;
    int rows;
  };
  for (const Case& c : std::vector<Case>{{"TERM=dumb", 25},
                                         {"TERM=", 25},
                                         {"-u TERM", 25},
                                         {"TERM=vt52", 25},
                                         {"TERM=vt52-basic", 25},
                                         {"TERM=xterm", 2},
                                         {"TERM=xterm", 1}}) {
    SCOPED_TRACE(std::string(c.setting) + ", " + std::to_string(c.rows) + " rows");
    forgetProbe();
    TmuxPane pane(board.root(),
                  std::string("printf 'BEFORE\\r\\n'; sh probe.sh env ") + c.setting + " ./quillmar board.cfg",
                  PaneOptions{.rows = c.rows, .keepBytes = true});
    ASSERT_TRUE(ranOut(pane, 10));
    waitFor([&] { return pane.bytes().ends_with("AFTER"); }, 3);

    std::string text = "BEFORE\r\n" + normalRunOutput(2) + "\nAFTER";
    EXPECT_EQ(pane.exitStatus(), "0");
    EXPECT_EQ(pane.bytes(), asPassedOn(text));
    EXPECT_EQ(pane.rows(), lastRowsShowing(text, c.rows));
    expectGivenBack(pane, c.rows);
  }
}

// Automatic wrapping and the cursor are left as the run found them where the terminal tells
// how they stand (the relay answers that question, which tmux cannot); where it does not tell,
// both are on after the run. Nothing of the answers reaches the shell.
TEST_F(TerminalTest, AutowrapAndTheCursorAreLeftAsFoundWhereTheTerminalTells) {
  struct Case {
    const char* name;
    const char* relay;   // the relay's words before the command, if any
    const char* before;  // what the terminal is set to before the run
    const char* after;   // whether the cursor shows and wrapping is on after the run
  };
  const std::vector<Case> cases{
      {"a terminal that does not tell", "", "\\033[?25l\\033[?7l", "1 1"},
      {"a terminal that tells, both off", " --modes 0", "\\033[?25l\\033[?7l", "0 0"},
      {"a terminal that tells, the cursor hidden", " --modes 0", "\\033[?25l", "0 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forgetProbe();
    std::string relay = *c.relay != '\0' ? programShellCommand(QUILLMAR_PTY_RELAY) + c.relay + " " : "";
    TmuxPane pane(board.root(),
                  relay + "env LISTEN=5 sh probe.sh sh -c \"printf '" + c.before + "'; exec ./quillmar board.cfg\"");
    std::vector<std::string> expected = blankRows();
    expected[20] = "QUILLMAR Working...";
    expected[21] = "Done.  ";
    expected[22] = kCreditLine;
    expected[24] = "AFTER";

    ASSERT_TRUE(ranOut(pane, 10));
    EXPECT_EQ(pane.exitStatus(), "0");
    EXPECT_EQ(pane.rows(), expected);
    EXPECT_EQ(pane.state(kModeState), std::string(c.after) + " 0 24");
    EXPECT_EQ(readFile(board.root() / "tty.after"), readFile(board.root() / "tty.before")) << "terminal modes";
    EXPECT_EQ(readFile(board.root() / "leaked"), "") << "reached the shell";
  }
}

// The commit waits while another process holds the lock of the bulletins' directory: what the
// run has shown so far, the status line and the count, is on the screen meanwhile.
TEST_F(TerminalTest, WhileTheCommitWaitsForItsLockTheProgressIsShown) {
  fs::path lock = board.outDirectory() / ".quillmar.lock";
  writeFile(lock, "");
  LockHolder holder(lock, LockHolder::Kind::flock);
  TmuxPane pane(board.root(), "sh probe.sh ./quillmar board.cfg");
  std::vector<std::string> waiting = blankRows();
  waiting[22] = "QUILLMAR Working...";
  waiting[23] = " 2 ";

  // Well before the commit gives up on the lock, after three seconds, and pauses.
  EXPECT_TRUE(waitFor([&] { return pane.rows() == waiting; }, 2.5)) << ::testing::PrintToString(pane.rows());
  holder.release();
  ASSERT_TRUE(ranOut(pane, 10));
  EXPECT_EQ(pane.exitStatus(), "0");
  EXPECT_EQ(readFile(board.plainFile()), boardBulletins(kTwoCallers).plain);
  expectGivenBack(pane);
}

// On a terminal narrower than the console's 80 columns a row goes on at the start of the next
// row of the terminal, autowrap staying off; on a shorter one the status row is its
// next-to-last row.
TEST_F(TerminalTest, OnA40By12TerminalNoTextIsLost) {
  {
    SCOPED_TRACE("normal run");
    TmuxPane pane(board.root(), "sh probe.sh ./quillmar board.cfg", PaneOptions{.columns = 40, .rows = 12});
    std::vector<std::string> expected(12, "");
    expected[6] = "QUILLMAR Working...";
    expected[7] = "Done.  ";
    expected[8] = kCreditLine.substr(0, 40);
    expected[9] = kCreditLine.substr(40);
    expected[11] = "AFTER";

    ASSERT_TRUE(ranOut(pane, 10));
    EXPECT_EQ(pane.exitStatus(), "0");
    EXPECT_EQ(pane.rows(), expected);
    expectGivenBack(pane, 12);
  }
  {
    SCOPED_TRACE("pause message");
    forgetProbe();
    LockHolder holder(board.callerLog(), LockHolder::Kind::flock);
    TmuxPane pane(board.root(), "sh probe.sh ./quillmar board.cfg", PaneOptions{.columns = 40, .rows = 12});
    std::vector<std::string> expected(12, "");
    expected[7] = "QUILLMAR Working...";
    expected[8] = "Access denied, pausing 10 seconds before";
    expected[9] = " retry...";

    ASSERT_TRUE(waitFor([&] { return pane.rows() == expected; }, 10)) << ::testing::PrintToString(pane.rows());
    EXPECT_EQ(pane.state(kModeState), "0 0 0 10");
    pane.sendKeys("C-c");
    ASSERT_TRUE(ranOut(pane, 5));
    EXPECT_EQ(pane.exitStatus(), "130");
    expectGivenBack(pane, 12);
  }
}

// A resize during the pause: the run sets the terminal up again for its new size and writes
// its closing lines on fresh rows, folded at the new width.
TEST_F(TerminalPauseTest, AResizeDuringThePauseLosesNoneOfTheClosingLines) {
  LockHolder holder(board.callerLog(), LockHolder::Kind::flock);
  // Standard error, which would add the pause's diagnostic below the closing lines, goes to a file.
  TmuxPane pane(board.root(), "sh probe.sh ./quillmar board.cfg 2>diagnostics");
  ASSERT_TRUE(waitFor([&] { return pane.shows(kPauseMessage); }, 10));
  pane.resize(40, 12);
  ASSERT_TRUE(waitFor([&] { return pane.rows().size() == 12; }, 3));
  holder.release();

  ASSERT_TRUE(ranOut(pane, 15));
  EXPECT_EQ(pane.exitStatus(), "0");
  std::vector<std::string> shown = pane.rows();
  ASSERT_EQ(shown.size(), 12u);
  std::vector<std::string> closing(shown.begin() + 7, shown.end());
  EXPECT_EQ(closing,
            (std::vector<std::string>{"Done.  ", kCreditLine.substr(0, 40), kCreditLine.substr(40), "", "AFTER"}));
  std::string above;
  for (int row = 0; row < 7; ++row) above += shown[static_cast<std::size_t>(row)];
  EXPECT_EQ(above, std::string("QUILLMAR Working...") + kPauseMessage) << "the lines before the pause";
  expectGivenBack(pane, 12);
  EXPECT_EQ(readFile(board.plainFile()), boardBulletins(kTwoCallers).plain);
}

// Keys typed while the screen is drawn are neither shown on it nor lost: Enter scrolls nothing,
// the next line is not glued to them, and the shell reads all of them after the run.
TEST_F(TerminalPauseTest, KeysTypedDuringThePauseStayQueuedForTheShell) {
  LockHolder holder(board.callerLog(), LockHolder::Kind::flock);
  std::string diagnostic = pauseDiagnostic(board, holder);
  TmuxPane pane(board.root(), "LISTEN=10 sh probe.sh ./quillmar board.cfg");
  std::vector<std::string> pausing = blankRows();
  pausing[21] = "QUILLMAR Working...";
  pausing[22] = kPauseMessage;
  ASSERT_TRUE(waitFor([&] { return pane.rows() == pausing; }, 10)) << ::testing::PrintToString(pane.rows());
  pane.type("abc");
  pane.type("def", false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(pane.rows(), pausing) << "the keys were shown";
  holder.release();

  ASSERT_TRUE(ranOut(pane, 15));
  EXPECT_EQ(pane.exitStatus(), "0");
  EXPECT_EQ(readFile(board.root() / "leaked"), "abc\ndef") << "what reached the shell";
  // The closing lines follow the pause message; the held diagnostic comes below them.
  std::vector<std::string> shown = pane.rows();
  std::vector<std::string> expected{"QUILLMAR Working...",    kPauseMessage,         "Done.  ", kCreditLine,
                                    diagnostic.substr(0, 80), diagnostic.substr(80), "",        "AFTER"};
  EXPECT_EQ(std::vector<std::string>(shown.end() - 8, shown.end()), expected) << ::testing::PrintToString(shown);
  expectGivenBack(pane);
}

// Ctrl-Z during the pause gives the shell a usable terminal; fg takes it over again, and the
// pause still ends ten seconds after it began, the time stopped included.
TEST_F(TerminalPauseTest, CtrlZGivesTheTerminalBackAndFgTakesItOverAgain) {
  if (!onPath("bash")) GTEST_SKIP() << "bash is not installed";
  LockHolder holder(board.callerLog(), LockHolder::Kind::flock);
  std::string diagnostic = pauseDiagnostic(board, holder);
  TmuxPane pane(board.root(), "env PS1='$ ' HISTFILE=/dev/null bash --norc --noprofile -i");
  pane.type("stty -g > tty.before");
  pane.type("./quillmar board.cfg");
  ASSERT_TRUE(waitFor([&] { return pane.shows(kPauseMessage); }, 10));
  auto paused = std::chrono::steady_clock::now();
  EXPECT_EQ(pane.state(kModeState), "0 0 0 23");

  pane.sendKeys("C-z");
  const std::string stopped = "[1]+  Stopped                 ./quillmar board.cfg";
  ASSERT_TRUE(waitFor([&] { return pane.shows(stopped) && pane.rows().back() == "$ "; }, 5));
  EXPECT_EQ(pane.state(kModeState), "1 1 0 24") << "stopped: cursor shown, wrapping on, the whole screen scrolling";
  EXPECT_EQ(pane.rowWithColors(24), "$ ") << "stopped: the prompt in the default colors";

  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  pane.type("fg");
  EXPECT_TRUE(waitFor([&] { return pane.state(kModeState) == "0 0 0 23"; }, 3)) << "continued: taken over again";
  holder.release();

  ASSERT_TRUE(waitFor([&] { return pane.shows(kCreditLine); }, 15));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - paused).count();
  EXPECT_LT(seconds, 12.5) << "the pause counts the time stopped";
  pane.type("echo status=$?; stty -g > tty.after; printf '\\nAFTER\\n'");
  ASSERT_TRUE(waitFor([&] { return pane.shows("status=0"); }, 5));
  ASSERT_TRUE(waitFor([&] { return pane.rows().back() == "$ "; }, 5));

  // Nothing that the shell showed is written over, the closing lines are whole, and the
  // diagnostic that names who holds the caller log came at the stop.
  std::vector<std::string> shown = pane.rows();
  SCOPED_TRACE(::testing::PrintToString(shown));
  auto at = [&](const std::string& row) { return std::find(shown.begin(), shown.end(), row) - shown.begin(); };
  auto stoppedRow = at(stopped);
  EXPECT_EQ(at(kPauseMessage), stoppedRow - 4);
  EXPECT_EQ(at(diagnostic.substr(0, 80)), stoppedRow - 3);
  EXPECT_EQ(at(diagnostic.substr(80)), stoppedRow - 2);
  EXPECT_EQ(at("$ fg"), stoppedRow + 1);
  EXPECT_EQ(at("./quillmar board.cfg"), stoppedRow + 2);
  EXPECT_EQ(at("Done.  "), stoppedRow + 3);
  EXPECT_EQ(at(kCreditLine), stoppedRow + 4);
  expectGivenBack(pane);
  EXPECT_EQ(readFile(board.plainFile()), boardBulletins(kTwoCallers).plain);
}

// Ctrl-S holds the run's output back, and Ctrl-Z stops it: continued in the background with
// bg, it writes only the text stream, also of what it had not sent yet, and no escape
// sequence. What Ctrl-S held back is the question to the terminal when that is the run's input,
// otherwise the drawing of the pause. The shell is dash, which writes no escape sequence itself.
TEST_F(TerminalPauseTest, AfterCtrlSCtrlZAndBgTheRunWritesOnlyText) {
  if (!onPath("dash")) GTEST_SKIP() << "dash is not installed";
  struct Case {
    const char* name;
    const char* input;
    bool paused;  // stopped in the pause, whose diagnostic came at the stop
  };
  const std::vector<Case> cases{{"the question held back", "", false}, {"the drawing held back", " 0</dev/null", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    forgetProbe();
    LockHolder holder(board.callerLog(), LockHolder::Kind::flock);
    TmuxPane pane(board.root(), "env PS1='$ ' dash -i", PaneOptions{.keepBytes = true});
    std::string command = std::string("./quillmar board.cfg") + c.input;
    // The run starts well after Ctrl-S has stopped the terminal's output, however slowly a
    // loaded machine hands tmux the keys, and is stopped well after its first write blocked.
    pane.type("sleep 2; " + command);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pane.sendKeys("C-s");
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    pane.sendKeys("C-z");
    ASSERT_TRUE(waitFor([&] { return pane.shows("Stopped") && pane.bytes().ends_with("$ "); }, 5));
    std::string beforeBg = pane.bytes();
    // A run stopped before it opened the log finds it free when it goes on; one stopped in the
    // pause finds it free at its next try.
    if (!c.paused) holder.release();
    pane.type("bg");
    ASSERT_TRUE(waitFor([&] { return pane.shows("[1] " + command); }, 5)) << ::testing::PrintToString(pane.rows());
    holder.release();

    ASSERT_TRUE(waitFor([&] { return pane.shows(kCreditLine); }, 15));
    std::string text = kWorking + (c.paused ? kPausing : "") + countsOutput(2) + kClosing;
    std::string after = asPassedOn(text);
    waitFor([&] { return pane.bytes().ends_with(after); }, 3);
    // What came after bg, less the shell's own words: its echo, the job it continued, its prompt.
    std::string written = pane.bytes().substr(beforeBg.size());
    for (const std::string& shell : std::vector<std::string>{"bg\r\n", "[1] " + command + "\r\n", "$ "}) {
      std::size_t at = written.find(shell);
      if (at != std::string::npos) written.erase(at, shell.size());
    }
    EXPECT_EQ(written, after);
  }
  EXPECT_EQ(readFile(board.plainFile()), boardBulletins(kTwoCallers).plain);
}

// After its clean-up an interrupted run dies by the signal itself, so that a shell or a
// supervisor sees why it ended; a signal that was ignored when it started (nohup) stays so.
TEST(InterruptTest, AnInterruptedRunDiesByTheSignalAfterCleaningUp) {
  struct Case {
    const char* name;
    std::vector<int> sent;
    bool hangupIgnored;
    int endedBy;
  };
  const std::vector<Case> cases{
      {"SIGINT", {SIGINT}, false, SIGINT},
      {"SIGTERM", {SIGTERM}, false, SIGTERM},
      {"SIGHUP", {SIGHUP}, false, SIGHUP},
      {"SIGQUIT", {SIGQUIT}, false, SIGQUIT},
      {"SIGHUP ignored from the start, then SIGTERM", {SIGHUP, SIGTERM}, true, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempBoard board;
    writeFile(board.callerLog(), logPreamble() + boardEntry("TED NAKAMURA", "07:14"));
    LockHolder holder(board.callerLog(), LockHolder::Kind::flock);
    pid_t child = -1;
    bool sent = false;
    ProcessOptions options;
    options.directory = board.root();
    options.onStart = [&](pid_t pid) { child = pid; };
    options.onOutput = [&](const std::string& out) {
      if (sent || out.find(kPauseMessage) == std::string::npos) return;
      sent = true;
      for (int signalNumber : c.sent) {
        kill(child, signalNumber);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
    };
    std::string ignore = c.hangupIgnored ? "trap '' HUP; " : "";
    ProcessResult result =
        runProcess({"sh", "-c", ignore + "ulimit -c 0; exec " + programShellCommand() + " board.cfg"}, options);

    EXPECT_EQ(result.signal, c.endedBy) << "exit status " << result.exitStatus;
    EXPECT_LT(result.seconds, 5) << "ended well inside the pause";
    EXPECT_EQ(result.out, kWorking + kPausing);
    EXPECT_TRUE(board.temporaries().empty());
  }
}

}  // namespace
}  // namespace quillmar::integration
