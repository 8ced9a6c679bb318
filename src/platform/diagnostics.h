// SPDX-License-Identifier: ISC
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar {

/// What every diagnostic line begins with: the program's name, a colon and a blank.
inline constexpr std::string_view kDiagnosticPrefix = "quillmar: ";

/// The diagnostic line of a standard output that refused what was written to it, with the
/// system's error number.
std::string standardOutputFailure(int error);

/// Where the run's diagnostic lines go, beside the console stream: standard error for the
/// program, a recorder in tests. A diagnostic says what went wrong in the form
/// "quillmar: WHAT: WHY"; writing one never fails the run.
class Diagnostics {
 public:
  virtual ~Diagnostics() = default;

  /// Writes one line; the line end is added here.
  virtual void report(std::string_view line) = 0;
};

/// Diagnostics on standard error, each line written whole in one request. While standard
/// output and standard error are both terminals, the console draws on the screen that the
/// lines would break into, so they are held back until release() (or the destruction), which
/// comes after the console has given the terminal back. Whether to hold is decided at the
/// first line, so a run without diagnostics makes no system call for them.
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
  std::string held_;
};

}  // namespace quillmar
