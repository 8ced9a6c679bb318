// SPDX-License-Identifier: ISC
#include "bulletin/phrase.h"

#include "bulletin/error_trap.h"
#include "bulletin/run.h"

namespace quillmar {

namespace {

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
  Text& entry = run.callers[static_cast<std::size_t>(run.entryCount)];
  Text today = todayShortDate(run.platform.clock);

  TextCount call = textFind(entry, "call");
  Text name = textTrimLeft(trapped(run, [&] { return textLeft(entry, call - 1); }));
  Text time = textMid(entry, call + 10, 5);
  Text hourText = textLeft(time, 2);
  Text minutePart = textRight(time, 3);
  TextCount on = textFind(entry, " on ");
  Text callDate = textMid(entry, on + 4, 8);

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
  entry = name + "called " + dayWord + part + shownTime + suffix;
}

}  // namespace quillmar
