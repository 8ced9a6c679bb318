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

// The escape sequences that give the display back and take it over again, and whether the
// cursor stands inside a row there. A handler reads a sequence only while its length is set,
// and the length is set only once the bytes are there.
struct DisplayRecord {
  volatile sig_atomic_t descriptor = -1;
  char undo[128];
  char redo[128];
  volatile sig_atomic_t undoLength = 0;
  volatile sig_atomic_t redoLength = 0;
  volatile sig_atomic_t midRow = 0;
};

// The modes of one terminal to give back and to put back.
struct ModesRecord {
  volatile sig_atomic_t descriptor = -1;
  termios saved{};
  termios held{};
  volatile sig_atomic_t savedSet = 0;
  volatile sig_atomic_t heldSet = 0;
};

// The answer to the cursor question, while it is owed: on which terminal, and until when.
struct AnswerRecord {
  volatile sig_atomic_t descriptor = -1;
  double deadline = 0;
  volatile sig_atomic_t owed = 0;
};

// The drawn terminal, and the keyboard's when standard input is another terminal.
constexpr int kModesSlots = 2;

DisplayRecord display;
ModesRecord modes[kModesSlots];
AnswerRecord answer;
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

void registerTerminalModes(int slot, int descriptor, const termios* saved, const termios* held) {
  ModesRecord& record = modes[slot];
  record.savedSet = 0;
  record.heldSet = 0;
  fence();
  if (saved == nullptr) return;
  record.saved = *saved;
  if (held != nullptr) record.held = *held;
  record.descriptor = descriptor;
  fence();
  record.savedSet = 1;
  record.heldSet = held != nullptr ? 1 : 0;
}

void expectTerminalAnswer(int descriptor, double deadline) {
  answer.owed = 0;
  fence();
  if (deadline <= 0) return;
  answer.descriptor = descriptor;
  answer.deadline = deadline;
  fence();
  answer.owed = 1;
}

// Waits, up to the deadline of the question, for an answer still owed, so that it is neither
// echoed nor left for the next program. Safe in a signal handler.
void settleTerminalAnswer() {
  if (!answer.owed) return;
  discardReport(answer.descriptor, answer.deadline);
  answer.owed = 0;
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

// How long the terminal has to say where its cursor is, counted from the question: a terminal
// on this machine answers within a millisecond, one behind a link that delays each direction
// by 300 ms in some 600 ms. An answer that comes later is not waited for; it reaches the
// terminal's next reader as typed keys do.
constexpr double kAnswerSeconds = 1.0;

// Fewer rows leave no scrolling region above the bottom row.
constexpr int kFewestDrawnRows = 3;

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

// A terminal of no known kind, a dumb one, and those that cannot take ANSI cursor control
// (the VT52 family with its own escape sequences, glass and printing teletypes) get no escape
// sequences at all.
bool takesEscapeSequences(const char* kind) {
  if (kind == nullptr || *kind == '\0') return false;
  std::string_view named(kind);
  for (std::string_view plain : {"dumb", "unknown", "glasstty", "tty33", "tty37", "tty43"}) {
    if (named == plain) return false;
  }
  return !(named == "vt52" || named.starts_with("vt52-") || named.starts_with("vt52+"));
}

ScreenSize measuredSize() {
  ScreenSize size;
  winsize window{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) != 0) return size;
  if (window.ws_row >= 1) size.rows = window.ws_row;
  if (window.ws_col >= 1) size.columns = window.ws_col;
  return size;
}

bool roomToDraw(ScreenSize size) { return size.rows >= kFewestDrawnRows; }

// Whether keys wait to be read: they are the sysop's, typed ahead for the shell, and an answer
// read after them would take them along.
bool inputPending(int descriptor) {
  int pending = 0;
  return ioctl(descriptor, FIONREAD, &pending) != 0 || pending > 0;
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

TerminalModes::TerminalModes(int descriptor, int slot) : descriptor_(descriptor), slot_(slot) {}

TerminalModes::~TerminalModes() { giveBack(); }

bool TerminalModes::hold(tcflag_t localFlagsOff) {
  if (!held_ && tcgetattr(descriptor_, &saved_) != 0) return false;
  termios changed = saved_;
  changed.c_lflag &= ~localFlagsOff;
  changed.c_cc[VMIN] = 1;
  changed.c_cc[VTIME] = 0;
  registerTerminalModes(slot_, descriptor_, &saved_, &changed);
  // Changed at once, never flushed: keys typed meanwhile stay queued for their reader.
  if (tcsetattr(descriptor_, TCSANOW, &changed) == 0) {
    held_ = true;
    return true;
  }
  registerTerminalModes(slot_, descriptor_, held_ ? &saved_ : nullptr, nullptr);
  giveBack();
  return false;
}

void TerminalModes::giveBack() {
  if (!held_) return;
  registerTerminalModes(slot_, descriptor_, &saved_, nullptr);  // a stop from now on switches nothing again
  if (inForegroundOf(descriptor_)) tcsetattr(descriptor_, TCSANOW, &saved_);
  registerTerminalModes(slot_, descriptor_, nullptr, nullptr);
  held_ = false;
}

PosixScreen::PosixScreen(Diagnostics& diagnostics)
    : outputTerminal_(isatty(STDOUT_FILENO) == 1),
      drawable_(outputTerminal_ && inForegroundOf(STDOUT_FILENO) && takesEscapeSequences(std::getenv("TERM")) &&
                roomToDraw(measuredSize())),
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
  // Keys typed while the screen is drawn are not shown on it; they wait for the shell.
  display_.hold(ECHO | ECHONL);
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
    stopDrawing();
    return false;
  }
  size_ = measuredSize();
  if (!roomToDraw(size_)) {
    append(kRestoreSequence);
    stopDrawing();
    return false;
  }
  takeOver();
  return true;
}

void PosixScreen::stopDrawing() {
  registerTerminalDisplay(-1, "", "");
  drawing_ = false;
  drawable_ = false;
}

std::optional<ScreenPosition> PosixScreen::cursor() {
  if (!drawable_ || !sameTerminal(STDIN_FILENO, STDOUT_FILENO) || !inForegroundOf(STDIN_FILENO)) return std::nullopt;
  flush();
  // Out of line mode, so that a line typed only in part counts as pending too.
  if (!display_.hold(ICANON | ECHO | ECHONL)) return std::nullopt;
  if (inputPending(STDIN_FILENO)) {
    display_.giveBack();
    return std::nullopt;
  }
  // The answer is owed from the question on, so that an interruption or a stop while it is
  // awaited swallows it too before giving the terminal back.
  double deadline = systemMonotonicSeconds() + kAnswerSeconds;
  expectTerminalAnswer(STDIN_FILENO, deadline);
  (void)writeWhole(STDOUT_FILENO, "\033[6n");  // a question not taken goes unanswered, as the wait allows
  std::optional<ScreenPosition> found = readCursorReport(STDIN_FILENO, deadline);
  expectTerminalAnswer(-1, 0);
  if (!found) display_.giveBack();
  return found;
}

void PosixScreen::clear() {
  if (drawing_) append("\033[0;37;40m\033[2J\033[H");
}

void PosixScreen::place(ScreenPosition position) {
  if (!drawing_) return;
  char move[32];
  std::snprintf(move, sizeof move, "\033[%d;%dH", position.row, position.column);
  append(move);
  midRow_ = position.column != 1;
}

void PosixScreen::put(std::string_view bytes) {
  append(bytes);
  if (!bytes.empty()) midRow_ = true;
}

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
  display.midRow = drawing_ && midRow_ ? 1 : 0;
}

void PosixScreen::restore() {
  if (drawing_) {
    registerTerminalDisplay(STDOUT_FILENO, kRestoreSequence, "");  // nothing is taken again after a stop
    append(kRestoreSequence);
    drawing_ = false;
  }
  flush();
  registerTerminalDisplay(-1, "", "");
  display_.giveBack();
}

void PosixScreen::waitForKey() {
  flush();
  bool sameAsDisplay = sameTerminal(STDIN_FILENO, STDOUT_FILENO);
  TerminalModes& keys = sameAsDisplay ? display_ : keyboard_;
  bool drawn = sameAsDisplay && drawing_;
  if (!keys.hold(ICANON | ECHO | ECHONL)) return;
  tcflush(STDIN_FILENO, TCIFLUSH);  // this one wait discards the keys pressed before it
  char key = 0;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  tcflush(STDIN_FILENO, TCIFLUSH);  // the rest of a key that sends several bytes
  if (drawn) {
    keys.hold(ECHO | ECHONL);
  } else {
    keys.giveBack();
  }
}

void PosixScreen::append(std::string_view bytes) { output_.append(bytes); }

bool sameTerminal(int first, int second) {
  struct stat one {};
  struct stat other {};
  return isatty(first) == 1 && isatty(second) == 1 && fstat(first, &one) == 0 && fstat(second, &other) == 0 &&
         one.st_rdev == other.st_rdev;
}

// Only the foreground may touch the terminal; from the background it would change the
// terminal under the program that holds it.
void giveTerminalBack() noexcept {
  settleTerminalAnswer();
  for (const ModesRecord& record : modes) {
    if (record.savedSet && inForegroundOf(record.descriptor)) tcsetattr(record.descriptor, TCSANOW, &record.saved);
  }
  if (display.undoLength > 0 && inForegroundOf(display.descriptor)) {
    (void)writeWhole(display.descriptor, {display.undo, static_cast<std::size_t>(display.undoLength)});
    // What the shell writes next, and the held diagnostics, start on a row of their own.
    if (display.midRow) (void)writeWhole(display.descriptor, "\r\n");
  }
}

void takeTerminalAgain() noexcept {
  for (const ModesRecord& record : modes) {
    if (record.heldSet && inForegroundOf(record.descriptor)) tcsetattr(record.descriptor, TCSANOW, &record.held);
  }
  if (display.redoLength > 0 && inForegroundOf(display.descriptor)) {
    (void)writeWhole(display.descriptor, {display.redo, static_cast<std::size_t>(display.redoLength)});
  }
  displayChanged = 1;
}

void noteDisplayChange() noexcept { displayChanged = 1; }

}  // namespace quillmar
