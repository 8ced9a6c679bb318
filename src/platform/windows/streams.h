// SPDX-License-Identifier: ISC
// streams.h -- standard error for diagnostics, held back while the console draws, and whole writes
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/diagnostics.h"

namespace quillmar {

/// Writes every byte to the handle as it is (no text-mode translation of line ends); answers
/// 0 or the system error code of the write that failed.
DWORD writeWhole(HANDLE handle, std::string_view bytes) noexcept;

/// Whether the handle is a console (its mode can be read).
bool isConsole(HANDLE handle);

/// The diagnostic line of a standard output that refused what was written to it.
std::string standardOutputFailure(DWORD error);

/// Diagnostics on standard error, each line written whole and ended with LF as on every other system. While standard
/// output and standard error are the same console, the console draws in the window that the lines would break into, so
/// they are held back until release() (or the destruction).
class WindowsDiagnostics : public Diagnostics {
 public:
  WindowsDiagnostics() = default;
  WindowsDiagnostics(const WindowsDiagnostics&) = delete;
  WindowsDiagnostics& operator=(const WindowsDiagnostics&) = delete;
  ~WindowsDiagnostics() override { release(); }

  void report(std::string_view line) override;

  /// Writes the lines held back so far, and every later line at once.
  void release();

 private:
  std::optional<bool> holding_;
  std::string held_;
};

}  // namespace quillmar
