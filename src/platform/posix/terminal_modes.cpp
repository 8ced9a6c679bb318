// SPDX-License-Identifier: ISC
// terminal_modes.cpp -- a terminal's modes held for the run and given back as they were found
#include "platform/posix/terminal_modes.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/posix/interruptions.h"

namespace quillmar {

namespace {

// The modes of one terminal to give back and to put back, and whether a stop gave them back
// and they were not put back since (the program went on in the background).
struct ModesRecord {
  volatile sig_atomic_t descriptor = -1;
  termios saved{};
  termios held{};
  volatile sig_atomic_t savedSet = 0;
  volatile sig_atomic_t heldSet = 0;
  volatile sig_atomic_t givenBack = 0;
};

// The drawn terminal, and the keyboard's when standard input is another terminal.
constexpr int kModesSlots = 2;

ModesRecord modes[kModesSlots];

void registerTerminalModes(int slot, int descriptor, const termios* saved, const termios* held) {
  ModesRecord& record = modes[slot];
  record.savedSet = 0;
  record.heldSet = 0;
  // Keeps the compiler from moving the copies of the record past the flags that publish them.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (saved == nullptr) return;
  record.saved = *saved;
  if (held != nullptr) record.held = *held;
  record.descriptor = descriptor;
  record.givenBack = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  record.savedSet = 1;
  record.heldSet = held != nullptr ? 1 : 0;
}

}  // namespace

TerminalModes::TerminalModes(int descriptor, int slot) : descriptor_(descriptor), slot_(slot) {}

TerminalModes::~TerminalModes() { giveBack(); }

bool TerminalModes::hold(tcflag_t localFlagsOff) {
  // A stop or a continue from now on has modes to give back and to take again.
  installJobControlHandlers();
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
  bool givenBack = modes[slot_].givenBack != 0;
  registerTerminalModes(slot_, descriptor_, &saved_, nullptr);  // a stop from now on switches nothing again
  if (!givenBack) {
    // Also from the background, where the terminal was taken without a stop to give it back.
    SignalsHeld held({SIGTTOU});
    tcsetattr(descriptor_, TCSANOW, &saved_);
  }
  registerTerminalModes(slot_, descriptor_, nullptr, nullptr);
  held_ = false;
}

bool inForegroundOf(int descriptor) {
  pid_t group = tcgetpgrp(descriptor);
  return group != -1 && group == getpgrp();
}

bool sameTerminal(int first, int second) {
  struct stat one {};
  struct stat other {};
  return isatty(first) == 1 && isatty(second) == 1 && fstat(first, &one) == 0 && fstat(second, &other) == 0 &&
         one.st_rdev == other.st_rdev;
}

// Whether or not this process is still the terminal's foreground: the shell may have taken
// the terminal already (when a wrapper script in the same job stopped first), and it is owed
// the modes it was found with. The handler holds SIGTTOU off, so that this does not stop it.
void giveModesBack() noexcept {
  for (ModesRecord& record : modes) {
    if (!record.savedSet || record.givenBack) continue;
    tcsetattr(record.descriptor, TCSANOW, &record.saved);
    record.givenBack = 1;
  }
}

// Only the foreground may take the terminal again; from the background it would change the
// terminal under the program that holds it.
void holdModesAgain() noexcept {
  for (ModesRecord& record : modes) {
    if (!record.givenBack || !inForegroundOf(record.descriptor)) continue;
    if (record.heldSet) tcsetattr(record.descriptor, TCSANOW, &record.held);
    record.givenBack = 0;
  }
}

}  // namespace quillmar
