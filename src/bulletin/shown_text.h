// SPDX-License-Identifier: ISC
// shown_text.h -- the control bytes a caller's name may not carry onto a later caller's screen
#pragma once

#include <string_view>

#include "runtime/text.h"

namespace quillmar {

/// Whether the byte is a control byte, 00 to 1F or 7F.
constexpr bool isControlByte(char byte) {
  auto code = static_cast<unsigned char>(byte);
  return code < 0x20 || code == 0x7F;
}

/// Whether the text holds a control byte, 00 to 1F or 7F: one of the bytes that a caller could
/// use to move the cursor, clear the screen or remap keys on every later caller's terminal.
bool holdsControlByte(std::string_view text);

/// The text without its control bytes, as a terminal shows it; bytes from 80 up (letters and
/// line drawing of the board's code page) pass.
Text withoutControlBytes(std::string_view text);

}  // namespace quillmar
