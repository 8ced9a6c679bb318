// SPDX-License-Identifier: ISC
#pragma once

#include <cstddef>

struct termios;

namespace quillmar {

/// What an interrupted run must undo. SIGINT, SIGTERM and SIGHUP end the run with exit status
/// 128 + the signal number after removing every registered temporary file and giving the
/// terminal back its modes; this is the one place that needs state outside the run's records,
/// since a signal handler can reach nothing else.
///
/// SIGPIPE and SIGXFSZ are ignored, so a closed standard output or a file-size limit shows
/// up as a failed write instead of killing the run with its temporaries left behind.
void installInterruptHandlers();

/// Remembers a temporary file to remove on interruption (a few at most; a path too long to
/// keep is not remembered).
void registerTemporary(const char* path);

/// Forgets a temporary that was renamed or removed.
void forgetTemporary(const char* path);

/// Bytes to write to the descriptor on interruption so that the terminal is usable again,
/// and the terminal modes to restore (nullptr for none). Replaces what was set before.
void registerTerminalRestore(int descriptor, const char* bytes, std::size_t length, const termios* modes);

}  // namespace quillmar
