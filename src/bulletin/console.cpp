// SPDX-License-Identifier: ISC
// console.cpp -- the 80-column text console on which every message of a run appears
#include "bulletin/console.h"

#include <algorithm>
#include <optional>

#include "runtime/run_error.h"

namespace quillmar {

void Console::start(bool needsPosition) {
  if (started_) return;
  started_ = true;
  if (!needsPosition) {
    takeOver();
    return;
  }
  // Where the terminal cannot tell, the text goes out at its own cursor as a stream, counted
  // from row 24, column 1 as when redirected, until the display is cleared.
  std::optional<ScreenPosition> found = screen_.cursor();
  if (!found) return;
  takeOver();
  row_ = std::clamp(found->row, 1, rows_);
  column_ = std::clamp(found->column, 1, std::min(kWidth, columns_));
  displayColumn_ = column_;
  if (row_ == rows_) {
    // The bottom row never scrolls: a cursor found there counts as on the row above it,
    // and the scrolling rows move up to make room.
    row_ = rows_ - 1;
    screen_.scrollUp();
  }
  screen_.place(ScreenPosition{row_, displayColumn_});
}

void Console::takeOver() {
  if (drawing_) return;
  drawing_ = true;
  screen_.begin();
  ScreenSize size = screen_.size();
  rows_ = std::max(size.rows, 2);
  columns_ = std::max(size.columns, 1);
}

void Console::followDisplay() {
  if (!drawing_ || !screen_.displayChanged()) return;
  ScreenSize size = screen_.size();
  rows_ = std::max(size.rows, 2);
  columns_ = std::max(size.columns, 1);
  // A resize may have moved the rows, and the shell wrote below the cursor while the program
  // was stopped: going on from a fresh next-to-last row writes over nothing that is shown.
  row_ = rows_ - 1;
  displayColumn_ = 1;
  screen_.scrollUp();
  screen_.place(ScreenPosition{row_, displayColumn_});
}

void Console::clearScreen() {
  start(false);
  takeOver();
  followDisplay();
  screen_.clear();
  row_ = 1;
  column_ = 1;
  displayColumn_ = 1;
}

void Console::setTextMode() {
  start(false);
  takeOver();
}

void Console::locateCursor(int row, int column) {
  if (row < 1 || row > kRows || column < 1 || column > kWidth) {
    std::string place = "row " + std::to_string(row) + ", column " + std::to_string(column);
    throw RunError(ErrorNumber::illegalFunctionCall, 0, "console: " + place + " lies off the screen");
  }
  start(false);
  takeOver();
  followDisplay();
  row_ = std::clamp(row + rows_ - kRows, 1, rows_);
  column_ = column;
  displayColumn_ = std::min(column, columns_);
  screen_.place(ScreenPosition{row_, displayColumn_});
}

void Console::nextDisplayRow() {
  if (row_ < rows_ - 1) {
    ++row_;
  } else {
    screen_.scrollUp();
    row_ = rows_ - 1;
  }
  displayColumn_ = 1;
  screen_.place(ScreenPosition{row_, displayColumn_});
}

void Console::endLine(bool inTextStream) {
  if (inTextStream) screen_.lineEnd();
  nextDisplayRow();
  column_ = 1;
}

// A row of the console that is wider than the display goes on at the start of the next
// display row; at column 81 it goes on in a new console row.
void Console::write(const Text& bytes) {
  std::string_view rest = bytes;
  while (!rest.empty()) {
    if (column_ > kWidth) {
      endLine(false);
    } else if (displayColumn_ > columns_) {
      nextDisplayRow();
    }
    auto room = static_cast<std::size_t>(std::min(kWidth + 1 - column_, columns_ + 1 - displayColumn_));
    std::string_view part = rest.substr(0, room);
    screen_.put(part);
    column_ += static_cast<int>(part.size());
    displayColumn_ += static_cast<int>(part.size());
    rest.remove_prefix(part.size());
  }
}

void Console::consolePrint(std::initializer_list<ConsoleItem> items, bool endsLine) {
  start(true);
  followDisplay();
  for (const ConsoleItem& item : items) {
    Text bytes;
    if (const Text* text = std::get_if<Text>(&item)) {
      bytes = *text;
    } else {
      bytes = numberText(std::get<std::int64_t>(item)) + " ";
    }
    if (bytes.empty()) continue;
    if (static_cast<int>(bytes.size()) > kWidth + 1 - column_ && column_ != 1) endLine(true);
    write(bytes);
  }
  if (endsLine) endLine(true);
}

bool Console::canWaitForKey() { return screen_.isTerminal() && screen_.inputIsTerminal(); }

void Console::waitForKey() {
  screen_.flush();
  screen_.waitForKey();
}

void Console::flush() { screen_.flush(); }

void Console::finish() {
  if (started_) screen_.restore();
  screen_.flush();
}

}  // namespace quillmar
