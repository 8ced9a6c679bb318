// SPDX-License-Identifier: ISC
// phrase.h -- the bulletin sentence made from a caller's entry line
#pragma once

#include <array>
#include <string_view>

#include "runtime/text.h"

namespace quillmar {

class Clock;
struct Run;

/// A date as the caller log writes it, "MM-DD-YY", in a buffer of its own.
struct ShortDate {
  std::array<char, 8> bytes;

  std::string_view view() const { return {bytes.data(), bytes.size()}; }
};

/// Today as the caller log writes dates: the month, the day and the year's last two digits,
/// as todayText gives them.
ShortDate todayShortDate(Clock& clock);

/// The bulletin sentence of an entry line, given today as "MM-DD-YY": the name before the
/// first "call" without its leading spaces, "called ", "this", "yesterday" or "last", the
/// part of the day, and the time read 10 bytes after "call" on a twelve-hour clock with
/// " a.m." or " p.m."; the date read 4 bytes after " on " decides between today and any other
/// day. A line without "call" raises 5, saying so.
Text callPhrase(std::string_view entryLine, std::string_view today);

/// Stores the sentence of the entry line, whose marker begins at the log-tail position, in the
/// newest filled slot, without its control bytes (00 to 1F and 7F). Today's date is read
/// afresh for every entry.
void makeCallPhrase(Run& run, TextCount markerPosition, std::string_view entryLine);

}  // namespace quillmar
