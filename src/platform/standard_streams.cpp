// SPDX-License-Identifier: ISC
#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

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

bool occupyClosedStandardStreams() noexcept {
  const int streams[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  return std::all_of(std::begin(streams), std::end(streams), occupyIfClosed);
}

}  // namespace quillmar
