// SPDX-License-Identifier: ISC
// writer.h -- the opening and closing lines and the entry lines of both bulletin files
#pragma once

namespace quillmar {

struct Run;

/// Writes the opening lines of both bulletin files: two blank lines, the control line when
/// the clear switch is on, the header naming the board (colored in the ".clr" file) and a
/// blank line.
void writeBulletinHeader(Run& run);

/// Writes the entry lines (each colored in the ".clr" file), a blank line and the closing
/// control line when the clear switch is on.
void writeBulletinBody(Run& run);

}  // namespace quillmar
