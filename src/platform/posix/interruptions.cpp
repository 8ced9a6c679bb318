// SPDX-License-Identifier: ISC
// interruptions.cpp -- what interruptions, stops and resizes do to a run
#include "platform/posix/interruptions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>

#include "platform/host.h"
#include "platform/posix/screen.h"
#include "platform/posix/streams.h"

namespace quillmar {

namespace {

constexpr int kTemporarySlots = 8;

char temporaryNames[kTemporarySlots][NAME_MAX + 1];
int temporaryDirectories[kTemporarySlots];
volatile sig_atomic_t temporaryInUse[kTemporarySlots];

// Delivers the signal again with its default action: the process stops, or ends by it. The
// action it replaced is kept in replaced, when given.
void actByDefault(int signalNumber, struct sigaction* replaced = nullptr) {
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signalNumber, &byDefault, replaced);
  raise(signalNumber);  // held until the signal is unblocked, since its handler is running
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

extern "C" void onTerminate(int signalNumber) {
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    if (temporaryInUse[slot]) unlinkat(temporaryDirectories[slot], temporaryNames[slot], 0);
  }
  giveTerminalBack();
  writeHeldDiagnostics();
  actByDefault(signalNumber);
  _exit(128 + signalNumber);  // not reached: the default action ends the process
}

extern "C" void onStop(int signalNumber) {
  int savedErrno = errno;
  giveTerminalBack();
  writeHeldDiagnostics();  // who holds a file, for the sysop at the shell
  struct sigaction ours {};
  actByDefault(signalNumber, &ours);  // the process stays stopped in here until it is continued
  sigaction(signalNumber, &ours, nullptr);
  takeTerminalAgain();  // also when the stop was not carried out (an orphaned process group)
  errno = savedErrno;
}

extern "C" void onContinue(int /*signalNumber*/) {
  int savedErrno = errno;
  takeTerminalAgain();
  errno = savedErrno;
}

extern "C" void onResize(int /*signalNumber*/) { noteDisplayChange(); }

constexpr int kTerminating[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kStopping[] = {SIGTSTP, SIGTTIN, SIGTTOU};

constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH};

// Each handler runs with every handled signal held back, so that none runs inside another.
sigset_t handledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : kHandled) sigaddset(&set, signalNumber);
  return set;
}

// Sets the handler with one call, which also answers the action it replaces; a signal kept
// ignored gets that action back. The caller holds the signals back meanwhile, so that one
// arriving in between waits and, when it was ignored, is discarded with the action put back.
void handle(int signalNumber, void (*handler)(int), const sigset_t& held, bool keepIgnored) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = held;
  action.sa_flags = SA_RESTART;
  struct sigaction previous {};
  if (sigaction(signalNumber, &action, &previous) == 0 && keepIgnored && previous.sa_handler == SIG_IGN) {
    sigaction(signalNumber, &previous, nullptr);
  }
}

// Installs the handlers with the handled signals held off meanwhile, so that none comes to a
// handler of a signal that was ignored before its action is put back; lets go only of what was
// held here, so that a signal blocked when the program started stays so.
template <class Install>
void installHeld(Install install) {
  sigset_t held = handledSignals();
  sigset_t blockedBefore;
  sigprocmask(SIG_BLOCK, &held, &blockedBefore);
  install(held);
  sigset_t release = held;
  for (int signalNumber : kHandled) {
    if (sigismember(&blockedBefore, signalNumber) == 1) sigdelset(&release, signalNumber);
  }
  sigprocmask(SIG_UNBLOCK, &release, nullptr);
}

// Whether the handlers of the stops, the continue and the resize are in place.
bool jobControlHandled = false;

}  // namespace

void installInterruptHandlers() {
  installHeld([](const sigset_t& held) {
    for (int signalNumber : kTerminating) handle(signalNumber, onTerminate, held, true);
  });
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void installJobControlHandlers() {
  if (jobControlHandled) return;
  jobControlHandled = true;
  installHeld([](const sigset_t& held) {
    for (int signalNumber : kStopping) handle(signalNumber, onStop, held, true);
    handle(SIGCONT, onContinue, held, false);
    handle(SIGWINCH, onResize, held, false);
  });
}

namespace {

// The catchable signals that end or stop a run.
sigset_t endingSignals() {
  sigset_t held;
  sigemptyset(&held);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&held, signalNumber);
  return held;
}

}  // namespace

void PosixInterruptions::holdOff() noexcept {
  if (held_) return;
  const sigset_t held = endingSignals();
  sigprocmask(SIG_BLOCK, &held, &previous_);
  held_ = true;
}

void PosixInterruptions::release() noexcept {
  if (!held_) return;
  held_ = false;
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

SignalsHeld::SignalsHeld(std::initializer_list<int> signals) noexcept {
  sigset_t held;
  sigemptyset(&held);
  for (int signalNumber : signals) sigaddset(&held, signalNumber);
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void registerTemporary(int directory, const char* name) {
  std::size_t length = std::strlen(name);
  if (length > NAME_MAX) return;
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    if (temporaryInUse[slot]) continue;
    std::memcpy(temporaryNames[slot], name, length + 1);
    temporaryDirectories[slot] = directory;
    temporaryInUse[slot] = 1;
    return;
  }
}

void forgetTemporary(int directory, const char* name) {
  for (int slot = 0; slot < kTemporarySlots; ++slot) {
    if (temporaryInUse[slot] && temporaryDirectories[slot] == directory &&
        std::strcmp(temporaryNames[slot], name) == 0) {
      temporaryInUse[slot] = 0;
    }
  }
}

}  // namespace quillmar
