// SPDX-License-Identifier: ISC
// streams.h -- standard error for diagnostics, and the standard streams kept occupied
#pragma once

#include <string>
#include <string_view>

#include "platform/held_diagnostics.h"

namespace quillmar {

/// The diagnostic line of a standard output that refused what was written to it, with the
/// system's error number.
std::string standardOutputFailure(int error);

/// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
/// run opens later can take the place of standard input, output or error. Returns false when
/// one of them stays closed.
bool occupyClosedStandardStreams() noexcept;

/// Diagnostics on standard error (see StandardErrorDiagnostics), held back while standard
/// error is the terminal of standard output; an interruption or a stop writes them out too
/// (writeHeldDiagnostics).
class PosixDiagnostics : public StandardErrorDiagnostics {
 public:
  PosixDiagnostics();
  PosixDiagnostics(const PosixDiagnostics&) = delete;
  PosixDiagnostics& operator=(const PosixDiagnostics&) = delete;
  ~PosixDiagnostics() override { release(); }

 protected:
  bool sharesTheConsole() override;
  void writeError(std::string_view bytes) noexcept override;
  void hold(std::string_view line) noexcept override;
  void writeHeld() noexcept override;
};

/// Writes the diagnostic lines held back so far to standard error and forgets them. Safe in a
/// signal handler, which calls it once the terminal is given back.
void writeHeldDiagnostics() noexcept;

}  // namespace quillmar
