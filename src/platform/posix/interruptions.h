// SPDX-License-Identifier: ISC
// interruptions.h -- what interruptions, stops and resizes do to a run
#pragma once

#include <signal.h>

#include <initializer_list>

#include "platform/interruptions.h"

namespace quillmar {

/// What the signals do to a run, once installInterruptHandlers (platform/host.h) has set them
/// up. A signal handler can reach nothing of the run's records: what
/// it undoes is kept, besides the run's own records, in records of the twin's that the handlers
/// read (the temporaries here, the terminal's in screen.cpp, terminal_modes.cpp and
/// cursor_report.cpp, the held diagnostics in streams.cpp). A signal that was ignored when the
/// program started (under nohup, or for a background command of a script) stays ignored.
///
/// - SIGINT, SIGTERM, SIGHUP and SIGQUIT remove every registered temporary file, give the
///   terminal back and write the diagnostic lines held back so far, then end the process by the same signal with its
///   default action, so that the parent sees a death by that signal (a shell shows 128 + its number).
/// - SIGTSTP, SIGTTIN and SIGTTOU give the terminal back, write the diagnostic lines held
///   back so far and stop the process. When it goes
///   on (SIGCONT) in the foreground, the terminal is taken over again; the display counts as
///   changed, and so it does after SIGWINCH.
/// - SIGPIPE and SIGXFSZ are ignored, so a closed standard output or a file-size limit shows
///   up as a failed write instead of killing the run with its temporaries left behind.

/// Installs the handlers of the stops (SIGTSTP, SIGTTIN, SIGTTOU), the continue and the resize,
/// once: they matter only to a run that holds a terminal's modes, which installs them before
/// it changes any (see TerminalModes), so that a run that never touches a terminal makes no
/// system call for them.
void installJobControlHandlers();

/// Remembers a temporary file to remove on interruption (a few at most), by its name in a
/// directory that stays open while it is remembered (AT_FDCWD for the working one), so that a
/// path of any length is removed; a name longer than a directory entry can be is not kept.
void registerTemporary(int directory, const char* name);

/// Forgets a temporary that was renamed or removed.
void forgetTemporary(int directory, const char* name);

/// The catchable signals that end or stop a run, SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGTSTP,
/// held off by the signal mask. One that arrives meanwhile waits, and is delivered as soon as
/// they are released.
class PosixInterruptions : public Interruptions {
 public:
  void holdOff() noexcept override;
  void release() noexcept override;

 private:
  sigset_t previous_{};
  bool held_ = false;
};

/// Holds off, for its lifetime, the signals given. One that arrives meanwhile waits, and is
/// delivered as soon as the guard ends.
class SignalsHeld {
 public:
  explicit SignalsHeld(std::initializer_list<int> signals) noexcept;
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace quillmar
