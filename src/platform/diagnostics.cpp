// SPDX-License-Identifier: ISC
#include "platform/diagnostics.h"

#include <unistd.h>

#include <cstring>

#include "platform/write_whole.h"

namespace quillmar {

std::string standardOutputFailure(int error) {
  return std::string(kDiagnosticPrefix) + "standard output: cannot write: " + std::strerror(error);
}

void PosixDiagnostics::report(std::string_view line) {
  if (!holding_) holding_ = isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
  std::string whole(line);
  whole += '\n';
  if (*holding_) {
    held_ += whole;
    return;
  }
  // A standard error that takes nothing more cannot be told so.
  (void)writeWhole(STDERR_FILENO, whole);
}

void PosixDiagnostics::release() {
  holding_ = false;
  if (held_.empty()) return;
  (void)writeWhole(STDERR_FILENO, held_);
  held_.clear();
}

}  // namespace quillmar
