// SPDX-License-Identifier: ISC
#include "bulletin/records.h"

#include "bulletin/error_trap.h"
#include "bulletin/phrase.h"
#include "bulletin/run.h"

namespace quillmar {

namespace {

constexpr TextCount kRecordLength = 80;
constexpr TextCount kTailLength = 68;
constexpr TextCount kShortTailLength = 65;
constexpr int kEntriesWanted = 10;

// The part of the record from which the entry line is cut: its last 68 bytes, less the line
// end (and the byte after it) that stands first when the entry follows on a line of its own.
Text entryTailOf(const Text& record) {
  Text tail = textRight(record, kTailLength);
  if (!tail.empty() && tail[0] == '\r') tail = textRight(tail, kShortTailLength);
  if (!tail.empty() && tail[0] == '\n') tail = textRight(tail, kShortTailLength);
  return tail;
}

}  // namespace

bool isExcluded(const ExclusionList& exclusions, const Text& upperRecord) {
  for (int slot = 1; slot <= exclusions.count; ++slot) {
    if (textFind(upperRecord, textUpper(exclusions.slots[static_cast<std::size_t>(slot)])) > 0) return true;
  }
  return false;
}

bool takeRecord(Run& run, TextCount markerPosition) {
  ++run.entryCount;
  Text record = textMid(run.logTail.view(), markerPosition + 2, kRecordLength);
  if (run.config.exclusions.count > 0 && isExcluded(run.config.exclusions, textUpper(record))) {
    --run.entryCount;
    return false;
  }
  Text tail = entryTailOf(record);
  TextCount cut = textFind(tail, "using");
  Text& slot = run.callers[static_cast<std::size_t>(run.entryCount)];
  slot = trapped(run, [&] { return textLeft(tail, cut - 1); });
  makeCallPhrase(run);
  trapped(run, [&] { run.console.locateCursor(24, 1); });
  run.console.consolePrint({std::int64_t{run.entryCount}}, false);
  return run.entryCount == kEntriesWanted;
}

}  // namespace quillmar
