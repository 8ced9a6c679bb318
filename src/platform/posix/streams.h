// SPDX-License-Identifier: ISC
// streams.h -- standard error for diagnostics, and the standard streams kept occupied
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/diagnostics.h"

namespace quillmar {

/// The diagnostic line of a standard output that refused what was written to it, with the
/// system's error number.
std::string standardOutputFailure(int error);

/// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
/// run opens later can take the place of standard input, output or error. Returns false when
/// one of them stays closed.
bool occupyClosedStandardStreams() noexcept;

/// Diagnostics on standard error, each line written whole in one request. While standard
/// error is the terminal of standard output, the console draws on the screen that the lines
/// would break into, so they are held back until release() (or the destruction), which comes
/// after the console has given the terminal back; an interruption or a stop writes them out
/// too (writeHeldDiagnostics). Whether to hold is decided at the first line, so a run without
/// diagnostics makes no system call for them.
class PosixDiagnostics : public Diagnostics {
 public:
  PosixDiagnostics() = default;
  PosixDiagnostics(const PosixDiagnostics&) = delete;
  PosixDiagnostics& operator=(const PosixDiagnostics&) = delete;
  ~PosixDiagnostics() override { release(); }

  void report(std::string_view line) override;

  /// Writes the lines held back so far, and every later line at once.
  void release();

 private:
  std::optional<bool> holding_;
};

/// Writes the diagnostic lines held back so far to standard error and forgets them. Safe in a
/// signal handler, which calls it once the terminal is given back.
void writeHeldDiagnostics() noexcept;

}  // namespace quillmar
