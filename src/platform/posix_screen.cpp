// SPDX-License-Identifier: ISC
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/interrupts.h"
#include "platform/screen.h"

namespace quillmar {

namespace {

constexpr int kDefaultRows = 25;

// Undoes begin(): the scrolling region (kept between cursor saves, since resetting it homes
// the cursor), the colors, automatic wrapping and the cursor's visibility.
constexpr char kRestoreSequence[] = "\0337\033[r\0338\033[0m\033[?7h\033[?25h";

void writeAll(int descriptor, const char* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t written = write(descriptor, bytes, length);
    if (written <= 0) return;  // a console that takes nothing more is not a failure of the run
    bytes += written;
    length -= static_cast<std::size_t>(written);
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

// Reads the terminal's answer to a cursor report request, "ESC [ row ; column R".
bool readCursorReport(int descriptor, ScreenPosition& position) {
  std::string answer;
  while (answer.size() < 32) {
    pollfd ready{descriptor, POLLIN, 0};
    if (poll(&ready, 1, 200) <= 0) return false;
    char byte = 0;
    if (read(descriptor, &byte, 1) != 1) return false;
    answer += byte;
    if (byte == 'R') break;
  }
  std::size_t start = answer.rfind("\033[");
  if (start == std::string::npos) return false;
  int row = 0;
  int column = 0;
  std::size_t at = start + 2;
  if (!readReportNumber(answer, at, row) || answer[at++] != ';') return false;
  if (!readReportNumber(answer, at, column) || answer[at] != 'R') return false;
  position = ScreenPosition{row, column};
  return true;
}

}  // namespace

PosixScreen::PosixScreen() : terminal_(isatty(STDOUT_FILENO) == 1) {}

PosixScreen::~PosixScreen() { flush(); }

bool PosixScreen::inputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

int PosixScreen::rows() {
  if (rows_ != 0) return rows_;
  rows_ = kDefaultRows;
  winsize size{};
  if (terminal_ && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row >= 2) rows_ = size.ws_row;
  return rows_;
}

void PosixScreen::begin() {
  if (!terminal_ || begun_) return;
  begun_ = true;
  registerTerminalRestore(STDOUT_FILENO, kRestoreSequence, sizeof kRestoreSequence - 1, nullptr);
  char region[32];
  std::snprintf(region, sizeof region, "\0337\033[1;%dr\0338", rows() - 1);
  append("\033[?25l\033[?7l\033[0;37;40m");
  append(region);
}

void PosixScreen::askCursor() {
  found_ = ScreenPosition{rows(), 1};
  flush();
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  termios saved{};
  if (tcgetattr(tty, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    registerTerminalRestore(tty, kRestoreSequence, begun_ ? sizeof kRestoreSequence - 1 : 0, &saved);
    if (tcsetattr(tty, TCSANOW, &raw) == 0) {
      writeAll(tty, "\033[6n", 4);
      ScreenPosition answer;
      if (readCursorReport(tty, answer)) found_ = answer;
      tcsetattr(tty, TCSANOW, &saved);
    }
    registerTerminalRestore(STDOUT_FILENO, kRestoreSequence, begun_ ? sizeof kRestoreSequence - 1 : 0, nullptr);
  }
  close(tty);
}

ScreenPosition PosixScreen::cursor() {
  if (!terminal_) return ScreenPosition{kDefaultRows - 1, 1};
  askCursor();
  return found_;
}

void PosixScreen::clear() {
  if (terminal_) append("\033[0;37;40m\033[2J\033[H");
}

void PosixScreen::place(ScreenPosition position) {
  if (!terminal_) return;
  char move[32];
  std::snprintf(move, sizeof move, "\033[%d;%dH", position.row, position.column);
  append(move);
}

void PosixScreen::put(std::string_view bytes) { append(bytes); }

void PosixScreen::lineEnd() {
  if (!terminal_) append("\r\n");
}

void PosixScreen::scrollUp() {
  if (!terminal_) return;
  // An index on the last row of the scrolling region moves the region up by one row.
  place(ScreenPosition{rows() - 1, 1});
  append("\033D");
}

void PosixScreen::flush() {
  writeAll(STDOUT_FILENO, output_.data(), output_.size());
  output_.clear();
}

void PosixScreen::restore() {
  if (begun_) {
    append(kRestoreSequence);
    begun_ = false;
  }
  flush();
  registerTerminalRestore(-1, "", 0, nullptr);
}

void PosixScreen::waitForKey() {
  flush();
  int tty = STDIN_FILENO;
  termios saved{};
  if (tcgetattr(tty, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  registerTerminalRestore(tty, kRestoreSequence, begun_ ? sizeof kRestoreSequence - 1 : 0, &saved);
  tcflush(tty, TCIFLUSH);
  if (tcsetattr(tty, TCSANOW, &raw) == 0) {
    char key = 0;
    ssize_t ignored = read(tty, &key, 1);
    (void)ignored;
    tcsetattr(tty, TCSAFLUSH, &saved);
  }
  registerTerminalRestore(STDOUT_FILENO, kRestoreSequence, begun_ ? sizeof kRestoreSequence - 1 : 0, nullptr);
}

void PosixScreen::append(std::string_view bytes) { output_.append(bytes); }

}  // namespace quillmar
