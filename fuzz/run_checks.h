// SPDX-License-Identifier: ISC
// run_checks.h -- what every fuzzed run must hold to: status, bulletins, diagnostics
#pragma once

#include <string>
#include <string_view>

namespace quillmar::fuzzing {

/// What a checked run gave: its exit status, and the first check it broke (empty when none).
struct CheckedRun {
  int status = -1;
  std::string broken;
};

/// Runs the bytes as the configuration file of a whole run on a board held in memory, and
/// checks what the run left: an exit status of 0 or 1; after 0 both bulletins with the
/// layout's lines for the board name and switch read from the file, and nothing else changed;
/// after 1 every file as it was (at most an empty caller log created); a diagnostic line for
/// each pause and for the failure, and none else.
CheckedRun checkConfigInput(std::string_view bytes);

/// Runs the bytes as the caller log of a whole run with a fixed configuration. The first byte
/// chooses the exclusion list (bit 0), the clear-screen switch (bit 1) and where the rest lands
/// in the log (bits 2 and 3, with the second byte as a shift): as the whole log, ending at the
/// last byte of a 15000-byte log, ending a log longer than its tail, or after a shift of
/// padding. Checks: an exit status of 0 or 1; after 0 both bulletins hold the layout's lines,
/// each entry line a sentence or the filler line, fillers last; after 1 the console's last
/// line is a fatal-error line, a diagnostic says why, and the previous bulletins are kept.
CheckedRun checkLogInput(std::string_view bytes);

}  // namespace quillmar::fuzzing
