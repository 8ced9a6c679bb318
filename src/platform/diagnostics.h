// SPDX-License-Identifier: ISC
#pragma once

#include <string_view>

namespace quillmar {

/// Where the run's diagnostic lines go, beside the console stream: standard error for the
/// program, a recorder in tests. A diagnostic says what went wrong in the form
/// "quillmar: WHAT: WHY"; writing one never fails the run.
class Diagnostics {
 public:
  virtual ~Diagnostics() = default;

  /// Writes one line; the line end is added here.
  virtual void report(std::string_view line) = 0;
};

/// Diagnostics on standard error, each line written whole in one request.
class PosixDiagnostics : public Diagnostics {
 public:
  void report(std::string_view line) override;
};

}  // namespace quillmar
