// SPDX-License-Identifier: ISC
// phrase.cpp -- the bulletin sentence made from a caller's entry line
#include "bulletin/phrase.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "bulletin/caller_table.h"
#include "bulletin/error_trap.h"
#include "bulletin/records.h"
#include "bulletin/run.h"
#include "bulletin/shown_text.h"
#include "platform/clock.h"
#include "runtime/run_error.h"

namespace quillmar {

namespace {

// An entry line reads "  NAME called at HH:MM on MM-DD-YY ": the pieces are found by their
// distance from the words "call" and " on ".
constexpr std::string_view kCallWord = "call";
constexpr std::string_view kBeforeTime = "called at ";  // the time follows these bytes
constexpr std::string_view kBeforeDate = " on ";        // the date follows these bytes
constexpr TextCount kTimeLength = 5;                    // "HH:MM"
constexpr TextCount kDateLength = 8;                    // "MM-DD-YY"
// What the sentence adds to the name at most: "called yesterday afternoon at -12:34 p.m.".
constexpr std::size_t kLongestRest = 56;

std::string_view partOfDay(double hour) {
  if (hour >= 18) return "evening at";
  if (hour >= 12) return "afternoon at";
  return "morning at";
}

}  // namespace

ShortDate todayShortDate(Clock& clock) {
  // The month, the day and the year's last two digits, as todayText writes them.
  const CalendarDate today = clock.today();
  ShortDate date{};
  auto putTwoDigits = [&date](std::size_t at, int value) {
    date.bytes[at] = static_cast<char>('0' + value / 10 % 10);
    date.bytes[at + 1] = static_cast<char>('0' + value % 10);
  };
  putTwoDigits(0, today.month);
  date.bytes[2] = '-';
  putTwoDigits(3, today.day);
  date.bytes[5] = '-';
  putTwoDigits(6, today.year % 100);
  return date;
}

// The pieces are views on the entry line, joined once into the sentence.
Text callPhrase(std::string_view entryLine, std::string_view today) {
  TextCount call = textFind(entryLine, kCallWord);
  if (call == 0) throw RunError(ErrorNumber::illegalFunctionCall, 0, R"(no "call" before "using")");
  std::string_view name = textTrimLeftView(textLeftView(entryLine, call - 1));
  std::string_view time = textMidView(entryLine, call + textLength(kBeforeTime), kTimeLength);
  std::string_view hourText = textLeftView(time, 2);
  std::string_view minutePart = textRightView(time, 3);
  TextCount on = textFind(entryLine, kBeforeDate);
  std::string_view callDate = textMidView(entryLine, on + textLength(kBeforeDate), kDateLength);

  double hour = numberValue(hourText);
  std::string_view part = partOfDay(hour);
  std::string_view suffix = hour >= 12 ? " p.m." : " a.m.";
  if (hour > 12) hour -= 12;

  std::string_view dayWord = callDate == today ? "this " : "yesterday ";
  if (dayWord == "yesterday " && part == "evening at") {
    dayWord = "last ";
    part = "night at";
  }
  // Written into a text of the longest length the sentence can have, then cut to the length it
  // has: one allocation, and no check for room between the pieces.
  const Text shownHour = numberText(hour);
  Text sentence(name.size() + kLongestRest, '\0');
  char* end = sentence.data();
  for (std::string_view piece :
       {name, std::string_view("called "), dayWord, part, std::string_view(shownHour), minutePart, suffix}) {
    end = std::copy(piece.begin(), piece.end(), end);
  }
  sentence.resize(static_cast<std::size_t>(end - sentence.data()));
  return sentence;
}

// The sentence is made from the entry line's bytes as the log holds them, so that a control
// byte moves none of the pieces read at their fixed offsets; the slot then receives it without
// the control bytes that would drive every later caller's terminal.
void makeCallPhrase(Run& run, TextCount markerPosition, std::string_view entryLine) {
  const ShortDate today = todayShortDate(run.platform.clock);
  Text sentence = trapped(run, [&] {
    try {
      return callPhrase(entryLine, today.view());
    } catch (const RunError& error) {
      throw RunError(error.number(), 0, malformedEntry(run, markerPosition, error.detail(), entryLine));
    }
  });
  run.callers[run.entryCount] = holdsControlByte(sentence) ? withoutControlBytes(sentence) : std::move(sentence);
}

}  // namespace quillmar
