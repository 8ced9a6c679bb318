// SPDX-License-Identifier: ISC
// terminal_modes.h -- a terminal's modes held for the run and given back as they were found
#pragma once

#include <termios.h>

namespace quillmar {

/// The modes of one terminal, changed for as long as they are held and then given back as
/// they were found; the signal handlers know both, to give them back on an interruption or a
/// stop and to put them back when the program goes on. Each slot (0 for the drawn terminal, 1
/// for a keyboard on another one) is held by one object at a time.
class TerminalModes {
 public:
  TerminalModes(int descriptor, int slot);
  TerminalModes(const TerminalModes&) = delete;
  TerminalModes& operator=(const TerminalModes&) = delete;
  ~TerminalModes();

  /// Holds the modes found with the given local flags off and reads byte by byte; the change
  /// takes effect at once and discards no input. False when the terminal refuses it.
  bool hold(tcflag_t localFlagsOff);

  /// Gives back the modes found, when held: also from the background (SIGTTOU held off),
  /// unless a stop gave them back already and the program went on there.
  void giveBack();

 private:
  int descriptor_;
  int slot_;
  termios saved_{};
  bool held_ = false;
};

/// Whether this process is in the foreground of the terminal on the descriptor. Safe in a
/// signal handler.
bool inForegroundOf(int descriptor);

/// Whether both descriptors are the same terminal.
bool sameTerminal(int first, int second);

/// Gives every terminal whose modes are held the modes it was found with, whether or not this
/// process is in its foreground; the caller holds SIGTTOU off. Safe in a signal handler.
void giveModesBack() noexcept;

/// Holds the modes again of every terminal that held them before a stop, where this process
/// is in its foreground; in the background they stay given back. Safe in a signal handler.
void holdModesAgain() noexcept;

}  // namespace quillmar
