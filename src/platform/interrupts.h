// SPDX-License-Identifier: ISC
#pragma once

#include <cstddef>
#include <string_view>

struct termios;

namespace quillmar {

/// What the signals do to a run; this is the one place that needs state outside the run's
/// records, since a signal handler can reach nothing else. A signal that was ignored when the
/// program started (under nohup, or for a background command of a script) stays ignored.
///
/// - SIGINT, SIGTERM, SIGHUP and SIGQUIT remove every registered temporary file and give the
///   terminal back, then end the process by the same signal with its default action, so that
///   the parent sees a death by that signal (a shell shows 128 + its number).
/// - SIGTSTP, SIGTTIN and SIGTTOU give the terminal back and stop the process. When it goes
///   on (SIGCONT) in the foreground, the terminal is taken over again; the display counts as
///   changed, and so it does after SIGWINCH.
/// - SIGPIPE and SIGXFSZ are ignored, so a closed standard output or a file-size limit shows
///   up as a failed write instead of killing the run with its temporaries left behind.
void installInterruptHandlers();

/// Remembers a temporary file to remove on interruption (a few at most; a path too long to
/// keep is not remembered).
void registerTemporary(const char* path);

/// Forgets a temporary that was renamed or removed.
void forgetTemporary(const char* path);

/// The escape sequences that give the display on the descriptor back (undo) and take it over
/// again after a stop (redo). Replaces what was set before; an empty undo means that the
/// display is not taken, an empty redo that it is not to be taken again.
void registerTerminalDisplay(int descriptor, std::string_view undo, std::string_view redo);

/// The modes to give the terminal on the descriptor back (saved) and to put back after a stop
/// (held, nullptr for none). Replaces what was set before; a saved of nullptr forgets them.
void registerTerminalModes(int descriptor, const termios* saved, const termios* held);

/// Notes that the terminal whose modes are registered owes the answer to a question, until the
/// deadline (seconds on the monotonic clock); a deadline of 0 notes that it owes none.
void expectTerminalAnswer(double deadline);

/// Reads and discards an answer still owed (up to the end of a cursor report, waiting for it
/// no longer than its deadline), then discards all input not read yet. Safe in a handler.
void settleTerminalAnswer();

/// Whether the display was resized, or the process went on after a stop, since the last call.
bool takeDisplayChange();

/// Whether this process is in the foreground process group of the terminal on the descriptor.
/// Safe in a handler.
bool inForegroundOf(int descriptor);

}  // namespace quillmar
