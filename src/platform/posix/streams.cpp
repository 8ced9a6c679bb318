// SPDX-License-Identifier: ISC
// streams.cpp -- diagnostics on standard error, held back while the console draws
#include "platform/posix/streams.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/posix/system.h"

namespace quillmar {

namespace {

// Taken in the order 0, 1, 2, so that the lowest free descriptor is the closed stream itself.
bool occupyIfClosed(int stream) {
  if (fcntl(stream, F_GETFD) >= 0 || errno != EBADF) return true;
  int opened = open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (opened == stream) return true;
  if (opened >= 0) close(opened);
  return false;
}

}  // namespace

std::string standardOutputFailure(int error) {
  return std::string(kDiagnosticPrefix) + "standard output: cannot write: " + std::strerror(error);
}

bool occupyClosedStandardStreams() noexcept {
  const int streams[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  return std::all_of(std::begin(streams), std::end(streams), occupyIfClosed);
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
