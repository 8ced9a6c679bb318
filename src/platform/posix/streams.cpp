// SPDX-License-Identifier: ISC
// streams.cpp -- diagnostics on standard error, held back while the console draws
#include "platform/posix/streams.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "platform/diagnostic_lines.h"
#include "platform/posix/screen.h"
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

// The diagnostic lines held back, in a fixed buffer that a signal handler can write out. The
// lines of a run are a few hundred bytes; a line that does not fit whole is left out, and
// the last bytes say so.
constexpr std::size_t kHeldBytes = std::size_t{64} * 1024;
constexpr std::string_view kDroppedNote = kLeftOutLine;

struct HeldLines {
  char bytes[kHeldBytes];
  volatile sig_atomic_t length = 0;
  volatile sig_atomic_t dropped = 0;
};

HeldLines held;

// Keeps every signal handler out while the buffer changes, so that none writes it half-made.
class HandlersHeldOff {
 public:
  HandlersHeldOff() noexcept {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous_);
  }
  ~HandlersHeldOff() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  HandlersHeldOff(const HandlersHeldOff&) = delete;
  HandlersHeldOff& operator=(const HandlersHeldOff&) = delete;

 private:
  sigset_t previous_{};
};

void holdLine(std::string_view line) {
  HandlersHeldOff handlersOff;
  auto length = static_cast<std::size_t>(held.length);
  if (length + line.size() + kDroppedNote.size() > kHeldBytes) {
    held.dropped = 1;
    return;
  }
  std::memcpy(held.bytes + length, line.data(), line.size());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  held.length = static_cast<sig_atomic_t>(length + line.size());
}

}  // namespace

void writeHeldDiagnostics() noexcept {
  auto length = static_cast<std::size_t>(held.length);
  if (held.dropped) {
    std::memcpy(held.bytes + length, kDroppedNote.data(), kDroppedNote.size());
    length += kDroppedNote.size();
  }
  held.length = 0;
  held.dropped = 0;
  // A standard error that takes nothing more cannot be told so.
  if (length > 0) (void)writeWhole(STDERR_FILENO, {held.bytes, length});
}

std::string standardOutputFailure(int error) { return standardOutputFailureLine(std::strerror(error)); }

bool occupyClosedStandardStreams() noexcept {
  const int streams[] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  return std::all_of(std::begin(streams), std::end(streams), occupyIfClosed);
}

void PosixDiagnostics::report(std::string_view line) {
  if (!holding_) holding_ = sameTerminal(STDOUT_FILENO, STDERR_FILENO);
  std::string whole(line);
  whole += '\n';
  if (*holding_) {
    holdLine(whole);
    return;
  }
  // A standard error that takes nothing more cannot be told so.
  (void)writeWhole(STDERR_FILENO, whole);
}

void PosixDiagnostics::release() {
  holding_ = false;
  if (held.length == 0 && !held.dropped) return;  // no system call for a run without diagnostics
  HandlersHeldOff handlersOff;
  writeHeldDiagnostics();
}

}  // namespace quillmar
