// SPDX-License-Identifier: ISC
#include "bulletin/writer.h"

#include <initializer_list>

#include "bulletin/error_trap.h"
#include "bulletin/run.h"
#include "runtime/printing.h"

namespace quillmar {

namespace {

constexpr char kEscape = 0x1B;
const Text kHeaderStart = "The last ten callers of ";
const Text kHeaderEnd = " were:";

void printLine(Run& run, ChannelNumber number, std::initializer_list<PrintItem> items) {
  trapped(run, [&] { printItems(run.channels, number, items, true); });
}

void printBlankLines(Run& run, ChannelNumber number, int count) {
  for (int line = 0; line < count; ++line) printLine(run, number, {Text()});
}

}  // namespace

void nextColorSequence(ColorCycle& colors) {
  const char sequence[] = {
      kEscape, '[', '1', ';', static_cast<char>('0' + colors.number / 10), static_cast<char>('0' + colors.number % 10),
      ';',     '4', '0', 'm'};
  colors.sequence.assign(sequence, sizeof sequence);
  ++colors.number;
  if (colors.number == 38) colors.number = 31;
}

void writeBulletinHeader(Run& run) {
  const BulletinConfig& config = run.config;
  const Text& screenClear = run.callers[0];
  nextColorSequence(run.colors);
  printBlankLines(run, run.colourChannel, 2);
  if (config.clearSwitch) printLine(run, run.colourChannel, {screenClear + "\x02"});
  printBlankLines(run, run.plainChannel, 2);
  if (config.clearSwitch) printLine(run, run.plainChannel, {Text("\x0C\x02")});
  printLine(run, run.colourChannel, {run.colors.sequence, TabTo{13}, kHeaderStart, config.boardName, kHeaderEnd});
  printLine(run, run.plainChannel, {TabTo{4}, kHeaderStart, config.boardName, kHeaderEnd});
  printBlankLines(run, run.colourChannel, 1);
  printBlankLines(run, run.plainChannel, 1);
}

void writeBulletinBody(Run& run) {
  for (std::size_t slot = 1; slot <= 10; ++slot) {
    nextColorSequence(run.colors);
    printLine(run, run.colourChannel, {run.colors.sequence, TabTo{11}, run.callers[slot]});
    printLine(run, run.plainChannel, {TabTo{2}, run.callers[slot]});
  }
  printBlankLines(run, run.colourChannel, 1);
  printBlankLines(run, run.plainChannel, 1);
  if (run.config.clearSwitch) {
    printLine(run, run.colourChannel, {"\x05\x10" + run.callers[0]});
    printLine(run, run.plainChannel, {Text("\x05\x10\x0C")});
  }
}

}  // namespace quillmar
