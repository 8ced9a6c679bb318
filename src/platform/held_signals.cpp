// SPDX-License-Identifier: ISC
#include "platform/held_signals.h"

#include <initializer_list>

namespace quillmar {

// Blocks the listed signals and keeps the earlier mask, which the destructor puts back whole, so
// guards nested in scopes unwind correctly.
SignalsHeld::SignalsHeld() noexcept {
  sigset_t held;
  sigemptyset(&held);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&held, signalNumber);
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace quillmar
