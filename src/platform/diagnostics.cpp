// SPDX-License-Identifier: ISC
#include "platform/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace quillmar {

void PosixDiagnostics::report(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::string_view rest = whole;
  while (!rest.empty()) {
    ssize_t written = write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a standard error that takes nothing more cannot be told so
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace quillmar
