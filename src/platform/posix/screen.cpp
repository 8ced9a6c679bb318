// SPDX-License-Identifier: ISC
// screen.cpp -- the console's display and keyboard on a POSIX terminal, and giving them back
#include "platform/posix/screen.h"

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
#include "platform/posix/cursor_report.h"
#include "platform/posix/interruptions.h"
#include "platform/posix/streams.h"
#include "platform/posix/system.h"

namespace quillmar {

namespace {

// The escape sequences that give the display back and take it over again, whether the
// cursor stands inside a row there, and whether a stop gave the display back and it was not
// taken again since (the program went on in the background). A handler reads a sequence only
// while its length is set, and the length is set only once the bytes are there.
struct DisplayRecord {
  volatile sig_atomic_t descriptor = -1;
  char undo[128];
  char redo[128];
  volatile sig_atomic_t undoLength = 0;
  volatile sig_atomic_t redoLength = 0;
  volatile sig_atomic_t midRow = 0;
  volatile sig_atomic_t givenBack = 0;
};

DisplayRecord display;
volatile sig_atomic_t displayChanged = 0;

// Keeps the compiler from moving the copies of a record past the flags that publish them.
void fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

void registerTerminalDisplay(int descriptor, std::string_view undo, std::string_view redo) {
  display.undoLength = 0;
  display.redoLength = 0;
  fence();
  undo = undo.substr(0, sizeof display.undo);
  redo = redo.substr(0, sizeof display.redo);
  std::memcpy(display.undo, undo.data(), undo.size());
  std::memcpy(display.redo, redo.data(), redo.size());
  display.descriptor = descriptor;
  display.givenBack = 0;
  fence();
  display.undoLength = static_cast<sig_atomic_t>(undo.size());
  display.redoLength = static_cast<sig_atomic_t>(redo.size());
}

// Nothing is taken over again after a stop from now on.
void forgetRedo() { display.redoLength = 0; }

bool takeDisplayChange() {
  if (!displayChanged) return false;
  displayChanged = 0;
  return true;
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

// How long the terminal has to answer, counted from the questions: a terminal on this machine
// answers within a millisecond, one behind a link that delays each direction by a second in
// some two seconds. An answer that comes later is not waited for; it reaches the terminal's
// next reader as typed keys do.
constexpr double kAnswerSeconds = 3.0;

// Fewer rows leave no scrolling region above the bottom row.
constexpr int kFewestDrawnRows = 3;

// Undoes the take-over: the scrolling region (reset between cursor saves, since resetting it
// homes the cursor), the colors, and automatic wrapping and the cursor's visibility, each
// switched on again unless the terminal said that it was off before the run.
std::string restoreSequence(const std::optional<TerminalAnswer>& found) {
  std::string sequence = "\0337\033[r\0338\033[0m";
  if (!found || found->autowrap.value_or(true)) sequence += "\033[?7h";
  if (!found || found->cursorShown.value_or(true)) sequence += "\033[?25h";
  return sequence;
}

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

// Waits until standard output takes bytes again (Ctrl-S stops a terminal's output), or a stop
// has given the display back meanwhile.
void awaitRoomToDraw() {
  pollfd output{STDOUT_FILENO, POLLOUT, 0};
  while (!display.givenBack && poll(&output, 1, -1) < 0 && errno == EINTR) {
  }
}

// The line end of the text stream: LF alone into the journal, CR LF everywhere else.
std::string_view streamLineEnd(bool outputTerminal) {
  return !outputTerminal && standardOutputIsJournal() ? "\n" : "\r\n";
}

}  // namespace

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
  askTerminalOnce();  // how automatic wrapping and the cursor were before the run
  if (!inForegroundOf(STDOUT_FILENO)) {
    // Stopped while the terminal answered, and continued in the background.
    drawable_ = false;
    display_.giveBack();
    return;
  }
  drawing_ = true;
  takeDisplayChange();  // the size is measured now
  size_ = measuredSize();
  // Keys typed while the screen is drawn are not shown on it; they wait for the shell.
  display_.hold(ECHO | ECHONL);
  undo_ = restoreSequence(answer_);
  takeOver();
}

void PosixScreen::takeOver() {
  std::string sequence = takeOverSequence(size_);
  registerTerminalDisplay(STDOUT_FILENO, undo_, sequence);
  append(sequence);
}

void PosixScreen::askTerminalOnce() {
  if (asked_) return;
  asked_ = true;
  if (!drawable_ || !sameTerminal(STDIN_FILENO, STDOUT_FILENO) || !inForegroundOf(STDIN_FILENO)) return;
  flush();
  // Out of line mode, so that a line typed only in part counts as pending too.
  if (!display_.hold(ICANON | ECHO | ECHONL) || inputPending(STDIN_FILENO)) return;
  answer_ = askTerminal(STDIN_FILENO, STDOUT_FILENO, kAnswerSeconds);
}

bool PosixScreen::displayChanged() {
  if (!takeDisplayChange() || !drawing_) return false;
  if (!inForegroundOf(STDOUT_FILENO)) {
    fallBackToText();
    return false;
  }
  size_ = measuredSize();
  if (!roomToDraw(size_)) {
    append(undo_);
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

void PosixScreen::fallBackToText() {
  output_ = std::move(text_);
  text_.clear();
  drawn_ = false;
  if (drawing_) stopDrawing();
}

std::optional<ScreenPosition> PosixScreen::cursor() {
  askTerminalOnce();
  if (!answer_) {
    display_.giveBack();
    return std::nullopt;
  }
  return answer_->cursor;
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
  if (drawing_) text_.append(bytes);
  if (!bytes.empty()) midRow_ = true;
}

void PosixScreen::lineEnd() {
  if (drawing_) {
    text_.append(lineEnd_);
  } else {
    append(lineEnd_);
  }
}

void PosixScreen::scrollUp() {
  if (!drawing_) return;
  // An index on the last row of the scrolling region moves the region up by one row.
  place(ScreenPosition{size_.rows - 1, 1});
  append("\033D");
}

void PosixScreen::flush() {
  if (!outputFailed_ && !output_.empty()) {
    std::optional<SignalsHeld> stopsHeld;
    if (drawn_) {
      // A drawing waits until the terminal takes bytes (Ctrl-S stops its output), so that a
      // stop meanwhile finds none of it sent, and then goes out whole with the stops held off:
      // a stop comes after it, and a stop before it is seen now.
      awaitRoomToDraw();
      stopsHeld.emplace(std::initializer_list<int>{SIGTSTP, SIGTTIN, SIGTTOU});
      if (display.givenBack) fallBackToText();
    }
    int error = writeWhole(STDOUT_FILENO, output_);
    if (error != 0) {
      outputFailed_ = true;
      diagnostics_.report(standardOutputFailure(error));
    }
  }
  output_.clear();
  text_.clear();
  drawn_ = false;
  display.midRow = drawing_ && midRow_ ? 1 : 0;
}

void PosixScreen::restore() {
  if (drawing_) {
    forgetRedo();  // nothing is taken over again after a stop
    append(undo_);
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

void PosixScreen::append(std::string_view bytes) {
  output_.append(bytes);
  if (drawing_) drawn_ = true;
}

// Whether or not this process is still the terminal's foreground: the shell may have taken
// the terminal already (when a wrapper script in the same job stopped first), and it is owed
// the terminal as it was found. The handler holds SIGTTOU off, so that this does not stop it.
void giveTerminalBack() noexcept {
  giveModesBack();
  if (display.undoLength > 0 && !display.givenBack) {
    (void)writeWhole(display.descriptor, {display.undo, static_cast<std::size_t>(display.undoLength)});
    // What the shell writes next, and the held diagnostics, start on a row of their own.
    if (display.midRow) (void)writeWhole(display.descriptor, "\r\n");
    display.givenBack = 1;
  }
}

// Only the foreground may take the terminal again; from the background it would change the
// terminal under the program that holds it, and the display stays given back.
void takeTerminalAgain() noexcept {
  holdModesAgain();
  if (display.givenBack && inForegroundOf(display.descriptor)) {
    if (display.redoLength > 0) {
      (void)writeWhole(display.descriptor, {display.redo, static_cast<std::size_t>(display.redoLength)});
    }
    display.givenBack = 0;
  }
  displayChanged = 1;
}

void noteDisplayChange() noexcept { displayChanged = 1; }

}  // namespace quillmar
