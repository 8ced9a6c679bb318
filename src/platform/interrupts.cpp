// SPDX-License-Identifier: ISC
#include "platform/interrupts.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/clock.h"
#include "platform/write_whole.h"

namespace quillmar {

namespace {

constexpr int kTemporarySlots = 8;
constexpr int kEscape = 0x1B;

char temporaryPaths[kTemporarySlots][PATH_MAX];
volatile sig_atomic_t temporaryInUse[kTemporarySlots];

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
  for (;;) {
    double left = deadline - systemMonotonicSeconds();
    if (left <= 0) return;
    pollfd ready{descriptor, POLLIN, 0};
    int waited = poll(&ready, 1, static_cast<int>(left * 1000) + 1);
    if (waited < 0 && errno == EINTR) continue;
    if (waited <= 0) return;
    unsigned char bytes[64];
    ssize_t got = read(descriptor, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t i = 0; i < got; ++i) {
      state = nextReportState(state, bytes[i]);
      if (state == 3) return;
    }
  }
}

// Only the foreground may touch the terminal; from the background it would change the
// terminal under the program that holds it.
void giveTerminalBack() {
  if (modes.savedSet && inForegroundOf(modes.descriptor)) {
    settleTerminalAnswer();
    tcsetattr(modes.descriptor, TCSANOW, &modes.saved);
  }
  if (display.undoLength > 0 && inForegroundOf(display.descriptor)) {
    (void)writeWhole(display.descriptor, {display.undo, static_cast<std::size_t>(display.undoLength)});
  }
}

void takeTerminalAgain() {
  if (modes.heldSet && inForegroundOf(modes.descriptor)) tcsetattr(modes.descriptor, TCSANOW, &modes.held);
  if (display.redoLength > 0 && inForegroundOf(display.descriptor)) {
    (void)writeWhole(display.descriptor, {display.redo, static_cast<std::size_t>(display.redoLength)});
  }
  displayChanged = 1;
}

// Delivers the signal again with its default action: the process stops, or ends by it.
void actByDefault(int signalNumber) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signalNumber, &byDefault, nullptr);
  raise(signalNumber);  // held until the signal is unblocked, since its handler is running
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

extern "C" void onTerminate(int signalNumber) {
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    if (temporaryInUse[slot]) unlink(temporaryPaths[slot]);
  }
  giveTerminalBack();
  actByDefault(signalNumber);
  _exit(128 + signalNumber);  // not reached: the default action ends the process
}

extern "C" void onStop(int signalNumber) {
  int savedErrno = errno;
  giveTerminalBack();
  struct sigaction ours {};
  sigaction(signalNumber, nullptr, &ours);
  actByDefault(signalNumber);  // the process stays stopped in here until it is continued
  sigaction(signalNumber, &ours, nullptr);
  takeTerminalAgain();  // also when the stop was not carried out (an orphaned process group)
  errno = savedErrno;
}

extern "C" void onContinue(int /*signalNumber*/) {
  int savedErrno = errno;
  takeTerminalAgain();
  errno = savedErrno;
}

extern "C" void onResize(int /*signalNumber*/) { displayChanged = 1; }

constexpr int kTerminating[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kStopping[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Each handler runs with every handled signal held back, so that none runs inside another.
sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : kTerminating) sigaddset(&set, signalNumber);
  for (int signalNumber : kStopping) sigaddset(&set, signalNumber);
  sigaddset(&set, SIGCONT);
  sigaddset(&set, SIGWINCH);
  return set;
}

void handle(int signalNumber, void (*handler)(int), const sigset_t& held, bool keepIgnored) {
  struct sigaction action {};
  if (keepIgnored && sigaction(signalNumber, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) return;
  action = {};
  action.sa_handler = handler;
  action.sa_mask = held;
  action.sa_flags = SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void installInterruptHandlers() {
  sigset_t held = handledSignals();
  for (int signalNumber : kTerminating) handle(signalNumber, onTerminate, held, true);
  for (int signalNumber : kStopping) handle(signalNumber, onStop, held, true);
  handle(SIGCONT, onContinue, held, false);
  handle(SIGWINCH, onResize, held, false);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void registerTemporary(const char* path) {
  std::size_t length = std::strlen(path);
  if (length >= PATH_MAX) return;
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    if (temporaryInUse[slot]) continue;
    std::memcpy(temporaryPaths[slot], path, length + 1);
    temporaryInUse[slot] = 1;
    return;
  }
}

void forgetTemporary(const char* path) {
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    if (temporaryInUse[slot] && std::strcmp(temporaryPaths[slot], path) == 0) temporaryInUse[slot] = 0;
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

}  // namespace quillmar
