// SPDX-License-Identifier: ISC
#include "bulletin/phrase.h"

#include <string_view>

#include "bulletin/error_trap.h"
#include "bulletin/records.h"
#include "bulletin/run.h"

namespace quillmar {

namespace {

// An entry line reads "  NAME called at HH:MM on MM-DD-YY ": the pieces are found by their
// distance from the words "call" and " on ".
constexpr std::string_view kCallWord = "call";
constexpr std::string_view kBeforeTime = "called at ";  // the time follows these bytes
constexpr std::string_view kBeforeDate = " on ";        // the date follows these bytes
constexpr TextCount kTimeLength = 5;                    // "HH:MM"
constexpr TextCount kDateLength = 8;                    // "MM-DD-YY"

// Today as the log writes dates: "MM-DD-YY".
Text todayShortDate(Clock& clock) {
  Text today = todayText(clock);
  return textLeft(today, 6) + textRight(today, 2);
}

Text partOfDay(double hour) {
  if (hour >= 18) return "evening at";
  if (hour >= 12) return "afternoon at";
  return "morning at";
}

}  // namespace

void makeCallPhrase(Run& run) {
  Text& entry = run.callers[run.entryCount];
  Text today = todayShortDate(run.platform.clock);

  TextCount call = textFind(entry, kCallWord);
  Text name = textTrimLeft(trapped(run, [&] {
    try {
      return textLeft(entry, call - 1);
    } catch (const RunError& error) {
      throw RunError(error.number(), 0, malformedEntry(run, run.entryMarker, R"(no "call" before "using")", entry));
    }
  }));
  Text time = textMid(entry, call + textLength(kBeforeTime), kTimeLength);
  Text hourText = textLeft(time, 2);
  Text minutePart = textRight(time, 3);
  TextCount on = textFind(entry, kBeforeDate);
  Text callDate = textMid(entry, on + textLength(kBeforeDate), kDateLength);

  double hour = numberValue(hourText);
  Text part = partOfDay(hour);
  Text suffix = hour >= 12 ? " p.m." : " a.m.";
  if (hour > 12) hour -= 12;
  Text shownTime = numberText(hour) + minutePart;

  Text dayWord = callDate == today ? "this " : "yesterday ";
  if (dayWord == "yesterday " && part == "evening at") {
    dayWord = "last ";
    part = "night at";
  }
  entry = name;  // the phrase reuses the entry line's buffer
  entry.append("called ").append(dayWord).append(part).append(shownTime).append(suffix);
}

}  // namespace quillmar
