// SPDX-License-Identifier: ISC
// screen.h -- the display and keyboard the console draws on and waits at
#pragma once

#include <optional>
#include <string_view>

namespace quillmar {

/// A place on the display, counted from 1.
struct ScreenPosition {
  int row = 1;
  int column = 1;
};

/// The size of the display in rows and columns.
struct ScreenSize {
  int rows = 25;
  int columns = 80;
};

/// The display and keyboard the console draws on. Until begin() takes the display over, and
/// wherever it cannot be drawn on (standard output redirected, a run in the background, a
/// terminal without escape sequences), only text and line ends go to standard output and the
/// drawing operations do nothing. Tests replace it with a recording screen.
class Screen {
 public:
  virtual ~Screen() = default;

  /// Whether standard output is a terminal that this process has in the foreground (otherwise
  /// it counts as redirected).
  virtual bool isTerminal() = 0;

  /// Whether standard input is a terminal.
  virtual bool inputIsTerminal() = 0;

  /// The size of the display (80 by 25 where it is not drawn on, or its size is unknown).
  virtual ScreenSize size() = 0;

  /// Takes over the display where it can be drawn on: hides the cursor and keeps the bottom
  /// row out of scrolling.
  virtual void begin() = 0;

  /// Whether the display was resized, or the program stopped and continued, since the last
  /// call; the taken display is then set up again for its size, and the caller must place the
  /// cursor before it writes.
  virtual bool displayChanged() = 0;

  /// Where the cursor stands now, when the terminal can tell.
  virtual std::optional<ScreenPosition> cursor() = 0;

  /// Blanks the whole display and puts the cursor at row 1, column 1.
  virtual void clear() = 0;

  /// Places the cursor.
  virtual void place(ScreenPosition position) = 0;

  /// Shows bytes at the cursor; the caller keeps them within the row.
  virtual void put(std::string_view bytes) = 0;

  /// Marks a line end in the text stream (CR LF where the display is not drawn on, LF alone
  /// into the journal; nothing where it is, since the caller places the cursor).
  virtual void lineEnd() = 0;

  /// Moves every row above the bottom one up by one and blanks the row above the bottom.
  virtual void scrollUp() = 0;

  /// Sends what was written so far.
  virtual void flush() = 0;

  /// Gives the display and the keyboard back as they were found: scrolling, cursor, colors,
  /// terminal modes, with no answer of the terminal left for the next program to read.
  virtual void restore() = 0;

  /// Waits for one key press, discarding keys pressed earlier and not showing the key.
  virtual void waitForKey() = 0;
};

}  // namespace quillmar
