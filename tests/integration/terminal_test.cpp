// SPDX-License-Identifier: ISC
// The executable on a real terminal: an 80x25 tmux pane, read back with capture-pane and the
// pane's cursor and scrolling-region state.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "harness.h"

namespace quillmar::integration {
namespace {

namespace fs = std::filesystem;

const char kPauseMessage[] = "Access denied, pausing 10 seconds before retry...";

// The cursor row and column (0-based), whether the cursor shows, and the scrolling region.
const char kCursorState[] = "#{cursor_y} #{cursor_x} #{cursor_flag} #{scroll_region_upper} #{scroll_region_lower}";
const char kRestoredState[] = "#{cursor_flag} #{scroll_region_upper} #{scroll_region_lower}";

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

// An 80x25 tmux pane without status line on a server of its own, running a shell script
// from a directory. The script's shell ignores Ctrl-C for itself (its trap is not inherited),
// so after the command it still records the exit status in the file "rc".
class TmuxPane {
 public:
  TmuxPane(const fs::path& directory, const std::string& command) : directory_(directory) {
    static std::atomic<int> panes{0};
    socket_ = "quillmar-it-" + std::to_string(getpid()) + "-" + std::to_string(panes++);
    fs::path configuration = directory / "tmux.conf";
    writeFile(configuration, "set -g status off\nset -g remain-on-exit on\nset -g default-shell /bin/sh\n");
    std::string script = "trap : INT; " + command + "; echo $? > rc; exec sleep 600";
    ProcessResult started = tmux(
        {"-f", configuration.string(), "new-session", "-d", "-x", "80", "-y", "25", "-c", directory.string(), script});
    if (started.exitStatus != 0) throw std::runtime_error("tmux new-session failed: " + started.err);
    socketPath_ = state("#{socket_path}");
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

  void sendKeys(const std::string& keys) { tmux({"send-keys", keys}); }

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

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("tmux")) GTEST_SKIP() << "tmux is not installed: the real-terminal tests need it";
    unsetenv("TMUX");
    writeFile(board.callerLog(),
              logPreamble() + boardEntry("TED NAKAMURA", "07:14") + boardEntry("CARLA DIAZ", "12:02"));
  }

  std::string quillmarCommand(const std::string& arguments) {
    return shellQuoted(programPath().string()) + (arguments.empty() ? "" : " " + arguments);
  }

  static std::vector<std::string> blankRows() { return std::vector<std::string>(25, ""); }

  TempBoard board;
};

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
  expected[24] = "BOTTOM";

  ASSERT_TRUE(waitFor([&] { return !pane.exitStatus().empty(); }, 10));
  waitFor([&] { return pane.rows() == expected; }, 3);

  EXPECT_EQ(pane.exitStatus(), "1");
  EXPECT_EQ(pane.rows(), expected);
  EXPECT_EQ(pane.state(kCursorState), "23 0 1 0 24");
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
      "exec \"$0\" board.cfg";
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

}  // namespace
}  // namespace quillmar::integration
