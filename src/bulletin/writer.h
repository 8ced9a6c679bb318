// SPDX-License-Identifier: ISC
#pragma once

#include "runtime/text.h"

namespace quillmar {

struct Run;

/// The ANSI foreground color of the next colored line, kFirst to kLast (red to white), and
/// the sequence built for the line being written.
struct ColorCycle {
  static constexpr int kFirst = 31;
  static constexpr int kLast = 37;

  int number = kFirst;
  Text sequence;  // ESC "[1;" two digits ";40m" once built
};

/// Builds the color sequence from the current number and moves the number on, kLast back to
/// kFirst.
void nextColorSequence(ColorCycle& colors);

/// Writes the opening lines of both bulletin files: two blank lines, the control line when
/// the clear switch is on, the header naming the board (colored in the ".clr" file) and a
/// blank line.
void writeBulletinHeader(Run& run);

/// Writes the entry lines (each colored in the ".clr" file), a blank line and the closing
/// control line when the clear switch is on.
void writeBulletinBody(Run& run);

}  // namespace quillmar
