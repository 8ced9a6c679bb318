// SPDX-License-Identifier: ISC
#include "bulletin/records.h"

#include "bulletin/error_trap.h"
#include "bulletin/phrase.h"
#include "bulletin/run.h"

namespace quillmar {

namespace {

// The record is the 80 bytes from the marker's third byte on ("LLER #", the six-byte caller
// number, the entry line); the entry tail is its last 68 bytes, and 65 of them when the entry
// line begins after a line end.
constexpr TextCount kRecordLength = 80;
constexpr TextCount kEntryTailLength = 68;
constexpr TextCount kShortEntryTailLength = 65;

// The part of the record from which the entry line is cut: its last 68 bytes, less the line
// end (and the byte after it) that stands first when the entry follows on a line of its own.
Text entryTail(const Text& record) {
  Text tail = textRight(record, kEntryTailLength);
  if (!tail.empty() && tail[0] == '\r') tail = textRight(tail, kShortEntryTailLength);
  if (!tail.empty() && tail[0] == '\n') tail = textRight(tail, kShortEntryTailLength);
  return tail;
}

// Whether some exclusion string, in capitals, occurs anywhere in the upper-cased record.
bool isExcluded(const ExclusionList& exclusions, const Text& upperRecord) {
  for (int number = 1; number <= exclusions.count; ++number) {
    if (textFind(upperRecord, textUpper(exclusions.slot(number))) > 0) return true;
  }
  return false;
}

}  // namespace

bool takeRecord(Run& run, TextCount markerPosition) {
  ++run.entryCount;
  Text record = textMid(run.logTail.view(), markerPosition + 2, kRecordLength);
  if (run.config.exclusions.count > 0 && isExcluded(run.config.exclusions, textUpper(record))) {
    --run.entryCount;
    return false;
  }
  Text tail = entryTail(record);
  TextCount cut = textFind(tail, "using");
  Text& slot = run.callers[run.entryCount];
  slot = trapped(run, [&] { return textLeft(tail, cut - 1); });
  makeCallPhrase(run);
  trapped(run, [&] { run.console.locateCursor(Console::kStatusRow, 1); });
  run.console.consolePrint({std::int64_t{run.entryCount}}, false);
  return run.entryCount == CallerTable::kEntries;
}

}  // namespace quillmar
