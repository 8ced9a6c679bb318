// SPDX-License-Identifier: ISC
// text.h -- the string and number functions the bulletin is written with
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/letter_case.h"

namespace quillmar {

/// A text: 8-bit bytes with an explicit length; the zero byte is an ordinary byte.
using Text = std::string;

/// The escape byte that begins every ANSI sequence.
inline constexpr char kEscape = 0x1B;

/// Positions count from 1 and lengths are in bytes throughout. The operations read their
/// arguments as views, so a text or a literal is passed without a copy.
using TextCount = std::int64_t;

/// The number of bytes of s.
TextCount textLength(std::string_view s);

/// The first n bytes of s (all of s when n is at least its length); a negative n raises 5.
Text textLeft(std::string_view s, TextCount n);

/// The last n bytes of s (all of s when n is at least its length); a negative n raises 5.
Text textRight(std::string_view s, TextCount n);

/// n bytes of s from position start, fewer when s ends first, none when start is past the end.
/// A negative n or a start below 1 raises 5.
Text textMid(std::string_view s, TextCount start, TextCount n);

/// The bytes of textLeft, textRight and textMid as views on s rather than copies, by the same
/// rules and with the same failures: for pieces that are only looked at or joined.
std::string_view textLeftView(std::string_view s, TextCount n);
std::string_view textRightView(std::string_view s, TextCount n);
std::string_view textMidView(std::string_view s, TextCount start, TextCount n);

/// The position of the leftmost occurrence of pattern in s, or 0. An empty s gives 0 for any
/// pattern; an empty pattern in a non-empty s gives 1. Bytes are compared exactly.
TextCount textFind(std::string_view s, std::string_view pattern);

/// A copy of s with the letters a to z made capitals; every other byte unchanged.
Text textUpper(Text s);

/// s without its leading spaces (0x20 only).
Text textTrimLeft(std::string_view s);

/// The bytes of textTrimLeft as a view on s.
std::string_view textTrimLeftView(std::string_view s);

/// The decimal number at the start of s, 0 when there is none. Spaces, tabs, CR and LF are
/// passed over anywhere in it; an optional sign, digits with one point, and an exponent
/// (E or D) are read until the first byte that cannot continue the number.
double numberValue(std::string_view s);

/// The decimal text of a number behind a sign position: a space for zero and above, "-" below
/// zero; no trailing blank. Whole numbers have no point; a fraction has no zero before its
/// point (" .5").
Text numberText(double x);

/// Today's date as "MM-DD-YYYY".
Text todayText(Clock& clock);

}  // namespace quillmar
