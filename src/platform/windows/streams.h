// SPDX-License-Identifier: ISC
// streams.h -- standard error for diagnostics, held back while the console draws, and whole writes
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/held_diagnostics.h"

namespace quillmar {

/// Writes every byte to the handle as it is (no text-mode translation of line ends); answers
/// 0 or the system error code of the write that failed.
DWORD writeWhole(HANDLE handle, std::string_view bytes) noexcept;

/// Whether the handle is a console (its mode can be read).
bool isConsole(HANDLE handle);

/// The diagnostic line of a standard output that refused what was written to it.
std::string standardOutputFailure(DWORD error);

/// Diagnostics on standard error (see StandardErrorDiagnostics), each line ended with LF as on
/// every other system, held back while standard output and standard error are the same
/// console; Ctrl-C, Ctrl-Break and the other console events write them out too
/// (writeHeldDiagnostics).
class WindowsDiagnostics : public StandardErrorDiagnostics {
 public:
  WindowsDiagnostics();
  WindowsDiagnostics(const WindowsDiagnostics&) = delete;
  WindowsDiagnostics& operator=(const WindowsDiagnostics&) = delete;
  ~WindowsDiagnostics() override { release(); }

 protected:
  bool sharesTheConsole() override;
  void writeError(std::string_view bytes) noexcept override;
  void hold(std::string_view line) noexcept override;
  void writeHeld() noexcept override;
};

/// Writes the diagnostic lines held back so far to standard error and forgets them; called by
/// the console control handler once the console is given back.
void writeHeldDiagnostics() noexcept;

}  // namespace quillmar
