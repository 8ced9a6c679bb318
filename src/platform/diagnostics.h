// SPDX-License-Identifier: ISC
// diagnostics.h -- where the lines that say what went wrong are written
#pragma once

#include <string_view>

namespace quillmar {

/// Where the run's diagnostic lines go, beside the console stream: standard error for the
/// program, a recorder in tests. A diagnostic says what went wrong in the form
/// "quillmar: WHAT: WHY", formed by the functions of diagnostic_lines.h; writing one never
/// fails the run.
class Diagnostics {
 public:
  virtual ~Diagnostics() = default;

  /// Writes one line; the line end is added here.
  virtual void report(std::string_view line) = 0;
};

}  // namespace quillmar
