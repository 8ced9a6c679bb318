// SPDX-License-Identifier: ISC
// screen.h -- the console's display and keyboard on a POSIX terminal, and giving them back
#pragma once

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/diagnostics.h"
#include "platform/posix/cursor_report.h"
#include "platform/posix/terminal_modes.h"
#include "platform/screen.h"

namespace quillmar {

/// The screen of this process: standard output, drawn on with ANSI/VT sequences when it is a
/// terminal that has this process in the foreground, has at least three rows, and whose TERM
/// names a kind that takes ANSI cursor control; and standard input, for keys and for the
/// terminal's answers to where the cursor is and how automatic wrapping and the cursor stood
/// before the run, asked once, and only when it is the same terminal as standard output and
/// no typed key is waiting to be read. What the terminal does not tell is switched on at the
/// end.
///
/// A run continued in the background after a stop writes only the text stream, also for what
/// it had drawn and not yet sent; a drawing waits until the terminal takes bytes again, so
/// that a stop never finds it half sent.
///
/// From the first drawing until the terminal is given back, keys are not echoed; they stay
/// queued for the shell. The terminal's input is never discarded, except by the wait for a key.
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
  void stopDrawing();
  // The run goes on in the background: what was drawn and not sent goes as its text.
  void fallBackToText();
  void askTerminalOnce();
  void append(std::string_view bytes);

  bool outputTerminal_;
  bool drawable_;  // escape sequences may be sent: a terminal of a known kind, in the foreground
  bool drawing_ = false;
  bool midRow_ = false;  // the cursor stands inside a row of the drawing
  ScreenSize size_{};
  std::string output_;
  std::string text_;    // the text stream of what output_ draws
  bool drawn_ = false;  // output_ holds escape sequences of the drawing
  bool asked_ = false;
  std::optional<TerminalAnswer> answer_;  // what the terminal said, when it was asked and answered
  std::string undo_;                      // gives the display back as it was found
  TerminalModes display_{STDOUT_FILENO, 0};
  TerminalModes keyboard_{STDIN_FILENO, 1};  // standard input, when it is another terminal

  // Standard output as a stream: its line end, chosen once, and whether it has refused a write.
  std::string_view lineEnd_;
  Diagnostics& diagnostics_;
  bool outputFailed_ = false;
};

/// Gives the terminal back its modes and display, as they were before the run took them, once,
/// whether or not this process is still in its foreground; the caller holds SIGTTOU off. Safe
/// in a signal handler.
void giveTerminalBack() noexcept;

/// Takes the terminal over again after a stop, when this process is in its foreground (in the
/// background it stays given back), and notes that the display changed. Safe in a signal
/// handler.
void takeTerminalAgain() noexcept;

/// Notes that the display was resized. Safe in a signal handler.
void noteDisplayChange() noexcept;

}  // namespace quillmar
