// SPDX-License-Identifier: ISC
// fakes.cpp -- a clock, a screen and diagnostics that record, for tests
#include "support/fakes.h"

namespace quillmar::testing {

// Test doubles for the clock and screen that record calls instead of waiting or touching a real
// terminal. Screen output goes to a text stream until a terminal has begun, and from then on into
// a grid of cells at the current position, whose rows and columns count from 1. Helpers build
// configuration text and capture a file system's state.
void FakeClock::sleepFor(double seconds) {
  sleeps.push_back(seconds);
  monotonic += seconds;
  if (onSleep) onSleep();
}

RecordingScreen::RecordingScreen(bool asTerminal, int displayRows, int displayColumns)
    : terminal(asTerminal),
      grid(static_cast<std::size_t>(displayRows), std::string(static_cast<std::size_t>(displayColumns), ' ')),
      columns_(displayColumns) {}

// In a blank row the search returns npos, and adding 1 wraps it to 0, so the whole text is erased.
std::string RecordingScreen::row(int number) const {
  std::string text = grid.at(static_cast<std::size_t>(number - 1));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::map<std::string, std::optional<std::string>> snapshot(const MemoryFileSystem& files) {
  std::map<std::string, std::optional<std::string>> all;
  for (const std::string& path : files.paths()) all[path] = files.contents(path);
  return all;
}

// Rows leave and enter at the top: going from 25 rows to 20 drops the first five.
void RecordingScreen::resize(int displayRows, int displayColumns) {
  auto rows = static_cast<std::size_t>(displayRows);
  auto columns = static_cast<std::size_t>(displayColumns);
  while (grid.size() > rows) grid.erase(grid.begin());
  while (grid.size() < rows) grid.insert(grid.begin(), std::string());
  for (std::string& line : grid) line.resize(columns, ' ');
  columns_ = displayColumns;
  changed_ = true;
}

// Reading the flag clears it, so one resize is reported once.
bool RecordingScreen::displayChanged() {
  bool changed = changed_;
  changed_ = false;
  return changed;
}

// Queries are counted even when no position is given; an answer also moves the drawing position to
// startCursor.
std::optional<ScreenPosition> RecordingScreen::cursor() {
  ++cursorQueries;
  if (!terminal || !answersCursor) return std::nullopt;
  at = startCursor;
  return startCursor;
}

void RecordingScreen::clear() {
  for (std::string& line : grid) line.assign(static_cast<std::size_t>(columns_), ' ');
  at = ScreenPosition{1, 1};
}

void RecordingScreen::put(std::string_view bytes) {
  if (!drawing()) {
    stream.append(bytes);
    return;
  }
  std::string& line = grid.at(static_cast<std::size_t>(at.row - 1));
  for (char byte : bytes) {
    // Bytes beyond the right edge are dropped without wrapping, though the column keeps counting.
    if (at.column >= 1 && at.column <= columns_) line[static_cast<std::size_t>(at.column - 1)] = byte;
    ++at.column;
  }
}

void RecordingScreen::lineEnd() {
  if (!drawing()) stream += "\r\n";
}

void RecordingScreen::scrollUp() {
  if (!drawing()) return;
  std::size_t bottom = grid.size() - 1;  // the last row never scrolls
  // With 25 rows, rows 2 to 24 move up one, row 24 is blanked and row 25 stays.
  for (std::size_t row = 0; row + 1 < bottom; ++row) grid[row] = grid[row + 1];
  grid[bottom - 1].assign(static_cast<std::size_t>(columns_), ' ');
}

std::string configText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace quillmar::testing
