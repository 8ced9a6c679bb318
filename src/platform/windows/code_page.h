// SPDX-License-Identifier: ISC
// code_page.h -- the bytes of paths and of the console as the system's UTF-16 text, and back
#pragma once

#include <string>
#include <string_view>

namespace quillmar {

/// The code page of path and console bytes: 437, the original PC character set. It is fixed
/// rather than the system's ANSI code page, because that code page differs from machine to
/// machine, may be a multi-byte one (932, or UTF-8) in which a byte from 0x80 up is no
/// character of its own, and in 1252 leaves five bytes without a character; code page 437 gives
/// each of the 256 bytes a distinct character, is installed on every Windows, and is the set in
/// which board software and its callers' names have always been written.
inline constexpr unsigned kPathCodePage = 437;

/// The bytes as UTF-16, one character for each byte.
std::wstring widen(std::string_view bytes);

/// The UTF-16 text as bytes; a character that code page 437 does not have becomes "?", which no
/// file name may hold.
std::string narrow(std::wstring_view text);

}  // namespace quillmar
