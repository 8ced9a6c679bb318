// SPDX-License-Identifier: ISC
#include "bulletin/console.h"

#include <algorithm>

#include "runtime/run_error.h"

namespace quillmar {

void Console::start(bool needsPosition) {
  if (started_) return;
  started_ = true;
  rows_ = std::max(screen_.rows(), 2);
  screen_.begin();
  if (!needsPosition) return;
  ScreenPosition found = screen_.cursor();
  row_ = std::clamp(found.row, 1, rows_);
  column_ = std::clamp(found.column, 1, kWidth);
  if (row_ == rows_) {
    // The bottom row never scrolls: a cursor found there counts as on the row above it,
    // and the scrolling rows move up to make room.
    row_ = rows_ - 1;
    screen_.scrollUp();
  }
  screen_.place(ScreenPosition{row_, column_});
}

void Console::clearScreen() {
  start(false);
  screen_.clear();
  row_ = 1;
  column_ = 1;
}

void Console::setTextMode() { start(false); }

void Console::locateCursor(int row, int column) {
  if (row < 1 || row > kRows || column < 1 || column > kWidth) throw RunError(ErrorNumber::illegalFunctionCall);
  start(false);
  row_ = std::clamp(row + rows_ - kRows, 1, rows_);
  column_ = column;
  screen_.place(ScreenPosition{row_, column_});
}

void Console::endLine(bool inTextStream) {
  if (inTextStream) screen_.lineEnd();
  if (row_ < rows_ - 1) {
    ++row_;
  } else {
    screen_.scrollUp();
    row_ = rows_ - 1;
  }
  column_ = 1;
  screen_.place(ScreenPosition{row_, column_});
}

void Console::write(const Text& bytes) {
  std::string_view rest = bytes;
  while (!rest.empty()) {
    if (column_ > kWidth) endLine(false);
    auto room = static_cast<std::size_t>(kWidth + 1 - column_);
    std::string_view part = rest.substr(0, room);
    screen_.put(part);
    column_ += static_cast<int>(part.size());
    rest.remove_prefix(part.size());
  }
}

void Console::consolePrint(std::initializer_list<ConsoleItem> items, bool endsLine) {
  start(true);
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

ScreenPosition Console::position() const { return ScreenPosition{row_ - (rows_ - kRows), column_}; }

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
