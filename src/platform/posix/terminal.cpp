// SPDX-License-Identifier: ISC
// terminal.cpp -- the console's display and keyboard on a POSIX terminal, and giving them back
#include "platform/posix/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/clock.h"
#include "platform/posix/streams.h"
#include "platform/posix/system.h"

namespace quillmar {

namespace {

constexpr int kEscape = 0x1B;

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

// The escape sequences that give the display back and take it over again. A handler reads a
// sequence only while its length is set, and the length is set only once the bytes are there.
struct DisplayRecord {
  volatile sig_atomic_t descriptor = -1;
  char undo[128];
  char redo[128];
  volatile sig_atomic_t undoLength = 0;
  volatile sig_atomic_t redoLength = 0;
};

// The terminal modes to give back and to put back, and an answer the terminal still owes.
struct ModesRecord {
  volatile sig_atomic_t descriptor = -1;
  termios saved{};
  termios held{};
  volatile sig_atomic_t savedSet = 0;
  volatile sig_atomic_t heldSet = 0;
  double answerDeadline = 0;
  volatile sig_atomic_t answerOwed = 0;
};

DisplayRecord display;
ModesRecord modes;
volatile sig_atomic_t displayChanged = 0;

// Keeps the compiler from moving the copies of a record past the flags that publish them.
void fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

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

void registerTerminalDisplay(int descriptor, std::string_view undo, std::string_view redo) {
  display.undoLength = 0;
  display.redoLength = 0;
  fence();
  undo = undo.substr(0, sizeof display.undo);
  redo = redo.substr(0, sizeof display.redo);
  std::memcpy(display.undo, undo.data(), undo.size());
  std::memcpy(display.redo, redo.data(), redo.size());
  display.descriptor = descriptor;
  fence();
  display.undoLength = static_cast<sig_atomic_t>(undo.size());
  display.redoLength = static_cast<sig_atomic_t>(redo.size());
}

void registerTerminalModes(int descriptor, const termios* saved, const termios* held) {
  modes.savedSet = 0;
  modes.heldSet = 0;
  if (saved == nullptr) modes.answerOwed = 0;
  fence();
  if (saved == nullptr) return;
  modes.saved = *saved;
  if (held != nullptr) modes.held = *held;
  modes.descriptor = descriptor;
  fence();
  modes.savedSet = 1;
  modes.heldSet = held != nullptr ? 1 : 0;
}

void expectTerminalAnswer(double deadline) {
  modes.answerOwed = 0;
  fence();
  if (deadline <= 0) return;
  modes.answerDeadline = deadline;
  fence();
  modes.answerOwed = 1;
}

void settleTerminalAnswer() {
  if (!modes.answerOwed || !modes.savedSet) return;
  discardReport(modes.descriptor, modes.answerDeadline);
  tcflush(modes.descriptor, TCIFLUSH);
  modes.answerOwed = 0;
}

bool takeDisplayChange() {
  if (!displayChanged) return false;
  displayChanged = 0;
  return true;
}

bool inForegroundOf(int descriptor) {
  pid_t group = tcgetpgrp(descriptor);
  return group != -1 && group == getpgrp();
}

// A decimal number that fills the whole text.
bool readNumber(std::string_view text, unsigned long long& number) {
  const char* end = text.data() + text.size();
  auto [stop, problem] = std::from_chars(text.data(), end, number);
  return !text.empty() && problem == std::errc() && stop == end;
}

// Whether standard output is the systemd journal's stream: the service manager then sets
// JOURNAL_STREAM to that stream's device and inode numbers ("DEVICE:INODE", in decimal).
// Without the variable it answers false at once, without a system call.
bool standardOutputIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  std::string_view named(stream);
  std::size_t colon = named.find(':');
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (colon == std::string_view::npos || !readNumber(named.substr(0, colon), device) ||
      !readNumber(named.substr(colon + 1), inode)) {
    return false;
  }
  struct stat output {};
  if (fstat(STDOUT_FILENO, &output) != 0) return false;
  return static_cast<unsigned long long>(output.st_dev) == device &&
         static_cast<unsigned long long>(output.st_ino) == inode;
}

// How long the terminal has to say where its cursor is, and until when an answer that comes
// later is still waited for and swallowed, both counted from the question. A terminal on this
// machine answers within a millisecond; the first wait covers slow remote links, the second
// answers that come later still, so that none is echoed or left for the shell.
constexpr double kAnswerSeconds = 0.5;
constexpr double kLateAnswerSeconds = 2.0;

// Undoes the take-over: the scrolling region (reset between cursor saves, since resetting it
// homes the cursor), the colors, automatic wrapping and the cursor's visibility.
constexpr char kRestoreSequence[] = "\0337\033[r\0338\033[0m\033[?7h\033[?25h";

// Hides the cursor, switches automatic wrapping off (the console places every row itself),
// selects light grey on black, and keeps the bottom row out of scrolling.
std::string takeOverSequence(ScreenSize size) {
  char region[32];
  std::snprintf(region, sizeof region, "\0337\033[1;%dr\0338", size.rows - 1);
  return std::string("\033[?25l\033[?7l\033[0;37;40m") + region;
}

// A dumb terminal, or one of no known kind, gets no escape sequences at all.
bool takesEscapeSequences(const char* kind) {
  return kind != nullptr && *kind != '\0' && std::strcmp(kind, "dumb") != 0;
}

bool sameTerminal(int first, int second) {
  struct stat one {};
  struct stat other {};
  return isatty(first) == 1 && isatty(second) == 1 && fstat(first, &one) == 0 && fstat(second, &other) == 0 &&
         one.st_rdev == other.st_rdev;
}

ScreenSize measuredSize() {
  ScreenSize size;
  winsize window{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) != 0) return size;
  if (window.ws_row >= 2) size.rows = window.ws_row;
  if (window.ws_col >= 1) size.columns = window.ws_col;
  return size;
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

// The line end of the text stream: LF alone into the journal, CR LF everywhere else.
std::string_view streamLineEnd(bool outputTerminal) {
  return !outputTerminal && standardOutputIsJournal() ? "\n" : "\r\n";
}

}  // namespace

/// Reads the terminal byte by byte without echo for as long as it lives, then gives it back
/// its modes. The signal handlers know both, to give the modes back on an interruption or a
/// stop and to switch again when the program goes on.
class RawTerminal {
 public:
  explicit RawTerminal(int descriptor) : descriptor_(descriptor) {
    if (tcgetattr(descriptor, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    registerTerminalModes(descriptor, &saved_, &raw);
    active_ = tcsetattr(descriptor, TCSANOW, &raw) == 0;
    if (!active_) registerTerminalModes(descriptor, nullptr, nullptr);
  }

  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  ~RawTerminal() {
    if (!active_) return;
    registerTerminalModes(descriptor_, &saved_, nullptr);  // a stop from now on switches nothing again
    tcsetattr(descriptor_, TCSANOW, &saved_);
    registerTerminalModes(descriptor_, nullptr, nullptr);
  }

  bool active() const { return active_; }

 private:
  int descriptor_;
  termios saved_{};
  bool active_ = false;
};

PosixScreen::PosixScreen(Diagnostics& diagnostics)
    : outputTerminal_(isatty(STDOUT_FILENO) == 1),
      drawable_(outputTerminal_ && inForegroundOf(STDOUT_FILENO) && takesEscapeSequences(std::getenv("TERM"))),
      lineEnd_(streamLineEnd(outputTerminal_)),
      diagnostics_(diagnostics) {}

PosixScreen::~PosixScreen() { flush(); }

bool PosixScreen::isTerminal() { return outputTerminal_ && inForegroundOf(STDOUT_FILENO); }

bool PosixScreen::inputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

ScreenSize PosixScreen::size() { return drawing_ ? size_ : ScreenSize{}; }

void PosixScreen::begin() {
  if (!drawable_ || drawing_) return;
  drawing_ = true;
  takeDisplayChange();  // the size is measured now
  size_ = measuredSize();
  takeOver();
}

void PosixScreen::takeOver() {
  std::string sequence = takeOverSequence(size_);
  registerTerminalDisplay(STDOUT_FILENO, kRestoreSequence, sequence);
  append(sequence);
}

bool PosixScreen::displayChanged() {
  if (!takeDisplayChange() || !drawing_) return false;
  if (!inForegroundOf(STDOUT_FILENO)) {
    // Continued in the background: the terminal was given back at the stop, and the rest of
    // the run writes only the text stream, so as not to draw under the program in front.
    registerTerminalDisplay(-1, "", "");
    drawing_ = false;
    drawable_ = false;
    return false;
  }
  size_ = measuredSize();
  takeOver();
  return true;
}

std::optional<ScreenPosition> PosixScreen::cursor() {
  if (!drawable_ || !sameTerminal(STDIN_FILENO, STDOUT_FILENO) || !inForegroundOf(STDIN_FILENO)) return std::nullopt;
  flush();
  auto raw = std::make_unique<RawTerminal>(STDIN_FILENO);
  if (!raw->active()) return std::nullopt;
  // The answer is owed from the question on, so that an interruption or a stop while it is
  // awaited swallows it too before giving the terminal back.
  double asked = systemMonotonicSeconds();
  expectTerminalAnswer(asked + kLateAnswerSeconds);
  (void)writeWhole(STDOUT_FILENO, "\033[6n");  // a question not taken goes unanswered, as the wait allows
  std::optional<ScreenPosition> answer = readCursorReport(STDIN_FILENO, asked + kAnswerSeconds);
  if (answer) {
    expectTerminalAnswer(0);
  } else {
    answerWait_ = std::move(raw);  // the answer may still come: no echo until it is read
  }
  return answer;
}

void PosixScreen::clear() {
  if (drawing_) append("\033[0;37;40m\033[2J\033[H");
}

void PosixScreen::place(ScreenPosition position) {
  if (!drawing_) return;
  char move[32];
  std::snprintf(move, sizeof move, "\033[%d;%dH", position.row, position.column);
  append(move);
}

void PosixScreen::put(std::string_view bytes) { append(bytes); }

void PosixScreen::lineEnd() {
  if (!drawing_) append(lineEnd_);
}

void PosixScreen::scrollUp() {
  if (!drawing_) return;
  // An index on the last row of the scrolling region moves the region up by one row.
  place(ScreenPosition{size_.rows - 1, 1});
  append("\033D");
}

void PosixScreen::flush() {
  if (!outputFailed_ && !output_.empty()) {
    int error = writeWhole(STDOUT_FILENO, output_);
    if (error != 0) {
      outputFailed_ = true;
      diagnostics_.report(standardOutputFailure(error));
    }
  }
  output_.clear();
}

void PosixScreen::restore() {
  if (drawing_) {
    registerTerminalDisplay(STDOUT_FILENO, kRestoreSequence, "");  // nothing is taken again after a stop
    append(kRestoreSequence);
    drawing_ = false;
  }
  flush();
  registerTerminalDisplay(-1, "", "");
  settleAnswer();
}

void PosixScreen::settleAnswer() {
  if (!answerWait_) return;
  settleTerminalAnswer();
  answerWait_.reset();
}

void PosixScreen::waitForKey() {
  flush();
  settleAnswer();
  RawTerminal raw(STDIN_FILENO);
  if (!raw.active()) return;
  tcflush(STDIN_FILENO, TCIFLUSH);
  char key = 0;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  tcflush(STDIN_FILENO, TCIFLUSH);  // the rest of a key that sends several bytes
}

void PosixScreen::append(std::string_view bytes) { output_.append(bytes); }

// Only the foreground may touch the terminal; from the background it would change the
// terminal under the program that holds it.
void giveTerminalBack() noexcept {
  if (modes.savedSet && inForegroundOf(modes.descriptor)) {
    settleTerminalAnswer();
    tcsetattr(modes.descriptor, TCSANOW, &modes.saved);
  }
  if (display.undoLength > 0 && inForegroundOf(display.descriptor)) {
    (void)writeWhole(display.descriptor, {display.undo, static_cast<std::size_t>(display.undoLength)});
  }
}

void takeTerminalAgain() noexcept {
  if (modes.heldSet && inForegroundOf(modes.descriptor)) tcsetattr(modes.descriptor, TCSANOW, &modes.held);
  if (display.redoLength > 0 && inForegroundOf(display.descriptor)) {
    (void)writeWhole(display.descriptor, {display.redo, static_cast<std::size_t>(display.redoLength)});
  }
  displayChanged = 1;
}

void noteDisplayChange() noexcept { displayChanged = 1; }

}  // namespace quillmar
