// SPDX-License-Identifier: ISC
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/diagnostics.h"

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

class RawTerminal;

/// The screen of this process: standard output, drawn on with ANSI/VT sequences when it is a
/// terminal that has this process in the foreground and whose TERM is set and not "dumb"; and
/// standard input, for keys and for the terminal's answer to where the cursor is, asked only
/// when it is the same terminal as standard output.
///
/// Redirected into the systemd journal, its lines end in LF alone, since the journal keeps a
/// line holding a CR as binary data. A standard output that refuses a write is reported once
/// on the diagnostics and written to no more; the run goes on, since the bulletins do not
/// depend on it.
class PosixScreen : public Screen {
 public:
  explicit PosixScreen(Diagnostics& diagnostics);
  PosixScreen(const PosixScreen&) = delete;
  PosixScreen& operator=(const PosixScreen&) = delete;
  ~PosixScreen() override;

  bool isTerminal() override;
  bool inputIsTerminal() override;
  ScreenSize size() override;
  void begin() override;
  bool displayChanged() override;
  std::optional<ScreenPosition> cursor() override;
  void clear() override;
  void place(ScreenPosition position) override;
  void put(std::string_view bytes) override;
  void lineEnd() override;
  void scrollUp() override;
  void flush() override;
  void restore() override;
  void waitForKey() override;

 private:
  void takeOver();
  void settleAnswer();
  void append(std::string_view bytes);

  bool outputTerminal_;
  bool drawable_;  // escape sequences may be sent: a terminal of a known kind, in the foreground
  bool drawing_ = false;
  ScreenSize size_{};
  std::string output_;
  std::unique_ptr<RawTerminal> answerWait_;  // keeps the answer from being echoed until it comes

  // Standard output as a stream: its line end, chosen once, and whether it has refused a write.
  std::string_view lineEnd_;
  Diagnostics& diagnostics_;
  bool outputFailed_ = false;
};

}  // namespace quillmar
