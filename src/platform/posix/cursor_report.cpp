// SPDX-License-Identifier: ISC
// cursor_report.cpp -- the terminal asked where its cursor is, and its answer read or swallowed
#include "platform/posix/cursor_report.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <string>

#include "platform/posix/clock.h"
#include "platform/posix/system.h"

namespace quillmar {

namespace {

constexpr int kEscape = 0x1B;

// The answer to the cursor question, while it is owed: on which terminal, and until when.
struct AnswerRecord {
  volatile sig_atomic_t descriptor = -1;
  double deadline = 0;
  volatile sig_atomic_t owed = 0;
};

AnswerRecord answer;

void expectTerminalAnswer(int descriptor, double deadline) {
  answer.owed = 0;
  // Keeps the compiler from moving the copies of the record past the flag that publishes them.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (deadline <= 0) return;
  answer.descriptor = descriptor;
  answer.deadline = deadline;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  answer.owed = 1;
}

// Reads up to n bytes that come before the deadline (seconds on the monotonic clock), waiting
// for the first of them; answers how many, 0 when none came in time or the terminal is gone.
// Safe in a signal handler.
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

// Follows a cursor report, ESC [ digits ; digits R, byte by byte: 0 outside it, 1 after the
// escape byte, 2 among its digits, 3 at its end.
int nextReportState(int state, unsigned char byte) {
  if (byte == kEscape) return 1;
  if (state == 1) return byte == '[' ? 2 : 0;
  if (state == 2) {
    if (byte == 'R') return 3;
    return (byte >= '0' && byte <= '9') || byte == ';' ? 2 : 0;
  }
  return 0;
}

// Reads what the terminal sends until the end of a cursor report or the deadline.
void discardReport(int descriptor, double deadline) {
  int state = 0;
  unsigned char bytes[64];
  while (std::size_t got = readBefore(descriptor, bytes, sizeof bytes, deadline)) {
    for (std::size_t i = 0; i < got; ++i) {
      state = nextReportState(state, bytes[i]);
      if (state == 3) return;
    }
  }
}

// Reads the decimal number at the index of the report (at most four digits, as a screen has),
// leaving the index on the byte after it.
bool readReportNumber(const std::string& report, std::size_t& at, int& number) {
  std::size_t first = at;
  number = 0;
  while (at < report.size() && at - first < 4 && report[at] >= '0' && report[at] <= '9') {
    number = number * 10 + (report[at++] - '0');
  }
  return at > first && at < report.size();
}

// Reads the terminal's answer to a cursor report request, "ESC [ row ; column R", if it comes
// before the deadline.
std::optional<ScreenPosition> readCursorReport(int descriptor, double deadline) {
  std::string answer;
  while (answer.size() < 32) {
    unsigned char byte = 0;
    if (readBefore(descriptor, &byte, 1, deadline) != 1) return std::nullopt;
    answer += static_cast<char>(byte);
    if (byte == 'R') break;
  }
  std::size_t start = answer.rfind("\033[");
  if (start == std::string::npos) return std::nullopt;
  int row = 0;
  int column = 0;
  std::size_t at = start + 2;
  if (!readReportNumber(answer, at, row) || answer[at++] != ';') return std::nullopt;
  if (!readReportNumber(answer, at, column) || answer[at] != 'R') return std::nullopt;
  return ScreenPosition{row, column};
}

}  // namespace

std::optional<ScreenPosition> askCursorPosition(int input, int output, double seconds) {
  double deadline = systemMonotonicSeconds() + seconds;
  expectTerminalAnswer(input, deadline);
  (void)writeWhole(output, "\033[6n");  // a question not taken goes unanswered, as the wait allows
  std::optional<ScreenPosition> found = readCursorReport(input, deadline);
  expectTerminalAnswer(-1, 0);
  return found;
}

void settleTerminalAnswer() noexcept {
  if (!answer.owed) return;
  discardReport(answer.descriptor, answer.deadline);
  answer.owed = 0;
}

}  // namespace quillmar
