// SPDX-License-Identifier: ISC
// cursor_report.h -- the terminal asked where its cursor is and how its modes stand, and its answers read
#pragma once

#include <optional>

#include "platform/screen.h"

namespace quillmar {

/// What the terminal said of itself: where its cursor is, and whether automatic wrapping is on
/// and the cursor shows, each where the terminal tells.
struct TerminalAnswer {
  ScreenPosition cursor;
  std::optional<bool> autowrap;
  std::optional<bool> cursorShown;
};

/// Asks the terminal whether automatic wrapping is on and the cursor shows (ESC [ ? 7 $ p and
/// ESC [ ? 25 $ p, answered ESC [ ? mode ; value $ y by a terminal that knows the question and
/// not at all by others) and where its cursor is (ESC [ 6 n, answered ESC [ row ; column R,
/// after the others), all written to output, and reads the answers from input up to the end
/// of the cursor report, never past it, waiting at most the given seconds. Nothing when the
/// cursor report does not come in time. The signals that end or stop a run are held off
/// meanwhile, so that one that comes comes once the answers are read and never leaves them to
/// the next program. The terminal must not echo and must not be in line mode.
std::optional<TerminalAnswer> askTerminal(int input, int output, double seconds);

}  // namespace quillmar
