// SPDX-License-Identifier: ISC
#pragma once

#include "runtime/text.h"

namespace quillmar {

struct Run;

/// The ANSI foreground colour of the next coloured line, 31 to 37, and the sequence built
/// for the line being written.
struct ColorCycle {
  int number = 31;
  Text sequence;  // ESC "[1;" two digits ";40m" once built
};

/// Builds the colour sequence from the current number and moves the number on, 37 back to 31.
void nextColorSequence(ColorCycle& colors);

/// Writes the opening lines of both bulletin files: two blank lines, the control line when
/// the clear switch is on, the header naming the board (coloured in the ".clr" file) and a
/// blank line.
void writeBulletinHeader(Run& run);

/// Writes the ten entry lines (each coloured in the ".clr" file), a blank line and the
/// closing control line when the clear switch is on.
void writeBulletinBody(Run& run);

}  // namespace quillmar
