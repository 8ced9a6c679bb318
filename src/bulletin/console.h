// SPDX-License-Identifier: ISC
// console.h -- the 80-column text console on which every message of a run appears
#pragma once

#include <cstdint>
#include <initializer_list>
#include <variant>

#include "platform/screen.h"
#include "runtime/text.h"

namespace quillmar {

/// One item of a console line: a text, or a whole number written as a sign position
/// (a blank or "-"), its digits and one trailing blank.
using ConsoleItem = std::variant<Text, std::int64_t>;

/// The text console of the run: 80 columns, rows 1 to 24 scrolling and row 25 kept out of it.
/// It keeps the cursor's row and column, so that the room rule and the line ends come out the
/// same whether the screen is a terminal or redirected output. On a display of another height,
/// row 24 is the display's next-to-last row and row 25 its last. On a display narrower than 80
/// columns a row goes on at the start of the next display row, as a row of 80 does, so that no
/// byte is lost; the room rule still counts 80 columns. After the display was resized, or the
/// program stopped and continued, the console goes on from a fresh next-to-last row.
class Console {
 public:
  static constexpr int kWidth = 80;
  static constexpr int kRows = 25;
  /// The row of the status lines and the running count: the last row that scrolls.
  static constexpr int kStatusRow = kRows - 1;

  explicit Console(Screen& screen) : screen_(screen) {}

  /// Blanks the whole display and puts the cursor at row 1, column 1.
  void clearScreen();

  /// Selects the color text mode; a terminal is always in it, so only the display is taken over.
  void setTextMode();

  /// Places the cursor; a row outside 1 to 25 or a column outside 1 to 80 raises 5.
  void locateCursor(int row, int column);

  /// Writes the items at the cursor with nothing between them, then a line end when endsLine
  /// is set. An item that does not fit in the rest of the row starts a new one, unless the
  /// cursor is at column 1; an empty text writes nothing.
  void consolePrint(std::initializer_list<ConsoleItem> items, bool endsLine);

  /// Whether a key may be waited for: neither standard input nor standard output is redirected.
  bool canWaitForKey();

  void waitForKey();

  /// Sends everything written so far to the screen.
  void flush();

  /// Gives the display back as it was found and sends what is left.
  void finish();

 private:
  void start(bool needsPosition);
  void takeOver();
  void followDisplay();
  void nextDisplayRow();
  void endLine(bool inTextStream);
  void write(const Text& bytes);

  Screen& screen_;
  bool started_ = false;
  bool drawing_ = false;  // the display is taken over; until then text goes out as a stream
  int rows_ = kRows;      // rows of the display; the cursor row below counts display rows
  int columns_ = kWidth;  // columns of the display
  int row_ = kStatusRow;
  int column_ = 1;         // the console's column, 1 to 81, by which the room rule goes
  int displayColumn_ = 1;  // where on the display row the next byte goes
};

}  // namespace quillmar
