// SPDX-License-Identifier: ISC
#pragma once

#include <signal.h>

namespace quillmar {

/// Holds off, for its lifetime, the catchable signals that end or stop a run: SIGINT, SIGTERM,
/// SIGHUP, SIGQUIT and SIGTSTP. One that arrives meanwhile waits, and is delivered as soon as
/// the guard ends.
class SignalsHeld {
 public:
  SignalsHeld() noexcept;
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace quillmar
