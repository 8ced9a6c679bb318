// SPDX-License-Identifier: ISC
#pragma once

#include <string_view>

#include "runtime/text.h"

namespace quillmar {

/// Whether the text holds a control byte, 00 to 1F or 7F: one of the bytes that a caller could
/// use to move the cursor, clear the screen or remap keys on every later caller's terminal.
bool holdsControlByte(std::string_view text);

/// The text without its control bytes, as a terminal shows it; bytes from 80 up (letters and
/// line drawing of the board's code page) pass.
Text withoutControlBytes(std::string_view text);

}  // namespace quillmar
