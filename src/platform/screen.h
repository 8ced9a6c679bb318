// SPDX-License-Identifier: ISC
#pragma once

#include <string>
#include <string_view>

namespace quillmar {

/// A place on the display, counted from 1.
struct ScreenPosition {
  int row = 1;
  int column = 1;
};

/// The display and keyboard the console draws on. When standard output is a terminal the
/// operations draw there; otherwise only text and line ends go to standard output and the
/// drawing operations do nothing. Tests replace it with a recording screen.
class Screen {
 public:
  virtual ~Screen() = default;

  /// Whether standard output is a terminal (otherwise it is redirected).
  virtual bool isTerminal() = 0;

  /// Whether standard input is a terminal.
  virtual bool inputIsTerminal() = 0;

  /// The number of rows of the display (25 when redirected or unknown).
  virtual int rows() = 0;

  /// Takes over the display: hides the cursor and keeps the bottom row out of scrolling.
  virtual void begin() = 0;

  /// Where the cursor stands now.
  virtual ScreenPosition cursor() = 0;

  /// Blanks the whole display and puts the cursor at row 1, column 1.
  virtual void clear() = 0;

  /// Places the cursor.
  virtual void place(ScreenPosition position) = 0;

  /// Shows bytes at the cursor; the caller keeps them within the row.
  virtual void put(std::string_view bytes) = 0;

  /// Marks a line end in the text stream (CR LF when redirected; nothing on a terminal,
  /// where the caller places the cursor).
  virtual void lineEnd() = 0;

  /// Moves every row above the bottom one up by one and blanks the row above the bottom.
  virtual void scrollUp() = 0;

  /// Sends what was written so far.
  virtual void flush() = 0;

  /// Gives the display back as it was found: scrolling, cursor, colors.
  virtual void restore() = 0;

  /// Waits for one key press, discarding keys pressed earlier and not showing the key.
  virtual void waitForKey() = 0;
};

/// The screen of this process: standard output, and the controlling terminal for keys and
/// for asking where the cursor is. It draws with ANSI/VT sequences.
class PosixScreen : public Screen {
 public:
  PosixScreen();
  PosixScreen(const PosixScreen&) = delete;
  PosixScreen& operator=(const PosixScreen&) = delete;
  ~PosixScreen() override;

  bool isTerminal() override { return terminal_; }
  bool inputIsTerminal() override;
  int rows() override;
  void begin() override;
  ScreenPosition cursor() override;
  void clear() override;
  void place(ScreenPosition position) override;
  void put(std::string_view bytes) override;
  void lineEnd() override;
  void scrollUp() override;
  void flush() override;
  void restore() override;
  void waitForKey() override;

 private:
  void askCursor();
  void append(std::string_view bytes);

  bool terminal_;
  bool begun_ = false;
  int rows_ = 0;
  ScreenPosition found_{};
  std::string output_;
};

}  // namespace quillmar
