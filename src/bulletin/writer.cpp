// SPDX-License-Identifier: ISC
// writer.cpp -- the opening and closing lines and the entry lines of both bulletin files
#include "bulletin/writer.h"

#include <initializer_list>

#include "bulletin/caller_table.h"
#include "bulletin/color_cycle.h"
#include "bulletin/error_trap.h"
#include "bulletin/run.h"
#include "runtime/printing.h"

namespace quillmar {

namespace {

const Text kHeaderStart = "The last ten callers of ";
const Text kHeaderEnd = " were:";

// Control bytes for the board software that shows the bulletin; what it does with them is
// its own. A form feed clears a plain terminal's screen.
constexpr char kStartOfText = 0x02;     // Ctrl-B, after the screen clear at the top
constexpr char kFormFeed = 0x0C;        // Ctrl-L, the plain file's screen clear
constexpr char kEnquiry = 0x05;         // Ctrl-E, first of the closing pair
constexpr char kDataLinkEscape = 0x10;  // Ctrl-P, second of the closing pair

// The columns where the header text and the entry lines appear on a terminal. A color
// sequence advances a channel's column by its nine shown bytes (the escape does not count)
// although it takes no room on an ANSI terminal, so the color file tabs that much further.
constexpr int kHeaderColumn = 4;
constexpr int kEntryColumn = 2;
constexpr int kColorSequenceColumns = 9;
static_assert(static_cast<std::size_t>(kColorSequenceColumns) == ColorCycle::kSequenceLength - 1);

void printLine(Run& run, ChannelNumber number, std::initializer_list<PrintItem> items) {
  trapped(run, [&] { printItems(run.channels, number, items, true); });
}

void printBlankLines(Run& run, ChannelNumber number, int count) {
  for (int line = 0; line < count; ++line) printLine(run, number, {Text()});
}

}  // namespace

void writeBulletinHeader(Run& run) {
  const BulletinConfig& config = run.config;
  const Text& screenClear = run.callers[0];
  const Text topControl{kStartOfText};
  const Text plainTopControl{kFormFeed, kStartOfText};
  nextColorSequence(run.colors);
  printBlankLines(run, run.colorChannel, 2);
  if (config.clearSwitch) printLine(run, run.colorChannel, {screenClear, topControl});
  printBlankLines(run, run.plainChannel, 2);
  if (config.clearSwitch) printLine(run, run.plainChannel, {plainTopControl});
  printLine(
      run, run.colorChannel,
      {run.colors.sequence, TabTo{kHeaderColumn + kColorSequenceColumns}, kHeaderStart, config.boardName, kHeaderEnd});
  printLine(run, run.plainChannel, {TabTo{kHeaderColumn}, kHeaderStart, config.boardName, kHeaderEnd});
  printBlankLines(run, run.colorChannel, 1);
  printBlankLines(run, run.plainChannel, 1);
}

void writeBulletinBody(Run& run) {
  for (int slot = 1; slot <= CallerTable::kEntries; ++slot) {
    nextColorSequence(run.colors);
    printLine(run, run.colorChannel,
              {run.colors.sequence, TabTo{kEntryColumn + kColorSequenceColumns}, run.callers[slot]});
    printLine(run, run.plainChannel, {TabTo{kEntryColumn}, run.callers[slot]});
  }
  printBlankLines(run, run.colorChannel, 1);
  printBlankLines(run, run.plainChannel, 1);
  if (run.config.clearSwitch) {
    const Text closingPair{kEnquiry, kDataLinkEscape};
    const Text plainClosing{kEnquiry, kDataLinkEscape, kFormFeed};
    printLine(run, run.colorChannel, {closingPair, run.callers[0]});
    printLine(run, run.plainChannel, {plainClosing});
  }
}

}  // namespace quillmar
