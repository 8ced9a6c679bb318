// SPDX-License-Identifier: ISC
// cursor_report.h -- the terminal asked where its cursor is, and its answer read or swallowed
#pragma once

#include <optional>

#include "platform/screen.h"

namespace quillmar {

/// Asks the terminal where its cursor is (ESC [ 6 n, written to output) and reads its answer
/// from input, ESC [ row ; column R, waiting at most the given seconds.
/// From the question on the answer is owed, so that an interruption or a stop while it is
/// awaited swallows it too (settleTerminalAnswer); an answer that comes later is not waited
/// for. The terminal must not echo and must not be in line mode.
std::optional<ScreenPosition> askCursorPosition(int input, int output, double seconds);

/// Waits, up to the deadline of the question, for an answer still owed, so that it is neither
/// echoed nor left for the next program. Safe in a signal handler.
void settleTerminalAnswer() noexcept;

}  // namespace quillmar
