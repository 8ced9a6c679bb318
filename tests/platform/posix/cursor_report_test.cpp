// SPDX-License-Identifier: ISC
// cursor_report_test.cpp -- the terminal's answers read from a pseudo-terminal, and nothing after them
#include "platform/posix/cursor_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillmar {
namespace {

// A pseudo-terminal whose program side passes bytes through unchanged, as the run holds it
// while it asks; the test plays the terminal on the other side.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    terminal_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal_ < 0 || grantpt(terminal_) != 0 || unlockpt(terminal_) != 0) return;
    program_ = open(ptsname(terminal_), O_RDWR | O_NOCTTY);
    termios raw{};
    if (program_ < 0 || tcgetattr(program_, &raw) != 0) return;
    cfmakeraw(&raw);
    tcsetattr(program_, TCSANOW, &raw);
  }
  ~PseudoTerminal() {
    if (program_ >= 0) close(program_);
    if (terminal_ >= 0) close(terminal_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ready() const { return program_ >= 0; }
  int program() const { return program_; }

  void type(const std::string& bytes) const {
    ASSERT_EQ(write(terminal_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  // Everything waiting to be read on the side given, without waiting for more.
  static std::string pending(int descriptor) {
    std::string bytes;
    int flags = fcntl(descriptor, F_GETFL);
    fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
    char chunk[256];
    for (ssize_t got; (got = read(descriptor, chunk, sizeof chunk)) > 0;) bytes.append(chunk, std::size_t(got));
    fcntl(descriptor, F_SETFL, flags);
    return bytes;
  }
  std::string questions() const { return pending(terminal_); }
  std::string unread() const { return pending(program_); }

 private:
  int terminal_ = -1;
  int program_ = -1;
};

TEST(CursorReportTest, TheAnswersAreReadUpToTheEndOfTheCursorReportAndNoFurther) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // sent one after another, 30 ms apart
    std::optional<ScreenPosition> cursor;
    std::optional<bool> autowrap;
    std::optional<bool> cursorShown;
    std::string unread;  // what is left for the next reader
  };
  const std::vector<Case> cases{
      {"no mode answers", {"\033[12;34Rab"}, ScreenPosition{12, 34}, std::nullopt, std::nullopt, "ab"},
      {"both modes", {"\033[?7;2$y\033[?25;1$y\033[3;4R"}, ScreenPosition{3, 4}, false, true, ""},
      {"set and reset for good", {"\033[?7;3$y\033[?25;4$y\033[1;1R"}, ScreenPosition{1, 1}, true, false, ""},
      {"a mode it does not know",
       {"\033[?7;0$y\033[?25;0$y\033[1;1R"},
       ScreenPosition{1, 1},
       std::nullopt,
       std::nullopt,
       ""},
      {"keys before the answers",
       {"x\033[A\033[?7;1$y\033[?25;2$y\033[24;80Rzz"},
       ScreenPosition{24, 80},
       true,
       false,
       "zz"},
      {"in pieces", {"\033[?7", ";1$y\033[", "5;6", "R\033[B"}, ScreenPosition{5, 6}, true, std::nullopt, "\033[B"},
      {"a report too large for a screen", {"\033[99999;1R"}, std::nullopt, std::nullopt, std::nullopt, ""},
      {"no answer", {}, std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    std::thread terminal([&] {
      for (const std::string& piece : c.pieces) {
        pty.type(piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    });
    auto start = std::chrono::steady_clock::now();
    std::optional<TerminalAnswer> answer = askTerminal(pty.program(), pty.program(), 0.5);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    terminal.join();

    EXPECT_EQ(pty.questions(), "\033[?7$p\033[?25$p\033[6n");
    ASSERT_EQ(answer.has_value(), c.cursor.has_value());
    if (answer) {
      EXPECT_EQ(answer->cursor.row, c.cursor->row);
      EXPECT_EQ(answer->cursor.column, c.cursor->column);
      EXPECT_EQ(answer->autowrap, c.autowrap);
      EXPECT_EQ(answer->cursorShown, c.cursorShown);
    } else {
      EXPECT_GE(seconds, 0.5) << "gave up before its time";
      EXPECT_LT(seconds, 1.0) << "waited past its time";
    }
    // Once the answer is read or given up on, what the terminal sends is the next reader's.
    pty.type("next");
    EXPECT_EQ(pty.unread(), c.unread + "next");
  }
}

}  // namespace
}  // namespace quillmar
