// SPDX-License-Identifier: ISC
// cursor_report.cpp -- the terminal asked where its cursor is and how its modes stand, and its answers read
#include "platform/posix/cursor_report.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "platform/posix/clock.h"
#include "platform/posix/interruptions.h"
#include "platform/posix/system.h"

namespace quillmar {

namespace {

constexpr unsigned char kEscape = 0x1B;

// The modes asked for, by their numbers in the mode question.
constexpr int kAutowrapMode = 7;
constexpr int kCursorShownMode = 25;

// The shortest cursor report, ESC [ 1 ; 1 R: what is sure to come while it has not begun.
constexpr std::size_t kShortestReport = 6;

// Larger numbers than a screen has make no position.
constexpr int kLargestNumber = 9999;

// Follows the terminal's answers byte by byte: mode reports, ESC [ ? mode ; value $ y, and
// the cursor report, ESC [ row ; column R, that ends them. Any other byte (a key typed while
// the answers are awaited) leaves the reader outside an answer.
class AnswerReader {
 public:
  void take(unsigned char byte) {
    if (byte == kEscape) {
      begin(Stage::escape);
      return;
    }
    bool digit = byte >= '0' && byte <= '9';
    switch (stage_) {
      case Stage::escape: stage_ = byte == '[' ? Stage::bracket : Stage::outside; return;
      case Stage::bracket:
        if (byte == '?') {
          stage_ = Stage::mode;
        } else {
          number(Stage::row, digit, byte);
        }
        return;
      case Stage::row:
      case Stage::mode:
        if (byte == ';' && digits_ > 0) {
          first_ = value_;
          stage_ = stage_ == Stage::row ? Stage::columnStart : Stage::settingStart;
          digits_ = 0;
          value_ = 0;
          return;
        }
        number(stage_, digit, byte);
        return;
      case Stage::columnStart:
      case Stage::column:
        if (byte == 'R' && stage_ == Stage::column) {
          answer_.cursor = ScreenPosition{first_, value_};
          stage_ = Stage::done;
          return;
        }
        number(Stage::column, digit, byte);
        return;
      case Stage::settingStart:
      case Stage::setting:
        if (byte == '$' && stage_ == Stage::setting) {
          stage_ = Stage::dollar;
          return;
        }
        number(Stage::setting, digit, byte);
        return;
      case Stage::dollar:
        if (byte == 'y') noteMode();
        stage_ = Stage::outside;
        return;
      case Stage::outside:
      case Stage::done: return;
    }
  }

  bool done() const { return stage_ == Stage::done; }

  // How many bytes are sure to belong to the answers still to come: reading no more than
  // that never takes a key typed after them.
  std::size_t shortestRest() const {
    switch (stage_) {
      case Stage::outside: return kShortestReport;
      case Stage::escape: return kShortestReport - 1;
      case Stage::bracket: return kShortestReport - 2;
      case Stage::row: return 3;
      case Stage::columnStart: return 2;
      case Stage::column: return 1;
      // The rest of a mode report, and the cursor report after it.
      case Stage::mode: return (digits_ == 0 ? 5 : 4) + kShortestReport;
      case Stage::settingStart: return 3 + kShortestReport;
      case Stage::setting: return 2 + kShortestReport;
      case Stage::dollar: return 1 + kShortestReport;
      case Stage::done: return 0;
    }
    return 1;
  }

  const TerminalAnswer& answer() const { return answer_; }

 private:
  enum class Stage { outside, escape, bracket, row, columnStart, column, mode, settingStart, setting, dollar, done };

  void begin(Stage stage) {
    if (stage_ == Stage::done) return;
    stage_ = stage;
    digits_ = 0;
    value_ = 0;
  }

  // A digit of the number that the stage reads; any other byte ends the answer unread.
  void number(Stage stage, bool digit, unsigned char byte) {
    value_ = value_ * 10 + (byte - '0');
    stage_ = digit && value_ <= kLargestNumber ? stage : Stage::outside;
    ++digits_;
  }

  // Values 1 and 3 say set (3 for good), 2 and 4 reset (4 for good); 0 that the terminal
  // knows no such mode.
  void noteMode() {
    std::optional<bool> set;
    if (value_ == 1 || value_ == 3) set = true;
    if (value_ == 2 || value_ == 4) set = false;
    if (first_ == kAutowrapMode) answer_.autowrap = set;
    if (first_ == kCursorShownMode) answer_.cursorShown = set;
  }

  Stage stage_ = Stage::outside;
  int digits_ = 0;
  int value_ = 0;
  int first_ = 0;  // the row, or the mode
  TerminalAnswer answer_;
};

// Reads up to n bytes that come before the deadline (seconds on the monotonic clock), waiting
// for the first of them; answers how many, 0 when none came in time or the terminal is gone.
std::size_t readBefore(int descriptor, unsigned char* bytes, std::size_t n, double deadline) {
  for (;;) {
    double left = deadline - systemMonotonicSeconds();
    if (left <= 0) return 0;
    pollfd ready{descriptor, POLLIN, 0};
    int waited = poll(&ready, 1, static_cast<int>(left * 1000) + 1);
    if (waited < 0 && errno == EINTR) continue;
    if (waited <= 0) return 0;
    ssize_t got = read(descriptor, bytes, n);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

}  // namespace

std::optional<TerminalAnswer> askTerminal(int input, int output, double seconds) {
  SignalsHeld held({SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU});
  double deadline = systemMonotonicSeconds() + seconds;
  // A question not taken goes unanswered, as the wait allows.
  (void)writeWhole(output, "\033[?7$p\033[?25$p\033[6n");
  AnswerReader reader;
  unsigned char bytes[32];
  while (!reader.done()) {
    std::size_t got = readBefore(input, bytes, std::min(sizeof bytes, reader.shortestRest()), deadline);
    if (got == 0) return std::nullopt;
    for (std::size_t i = 0; i < got; ++i) reader.take(bytes[i]);
  }
  return reader.answer();
}

}  // namespace quillmar
