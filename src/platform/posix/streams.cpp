// SPDX-License-Identifier: ISC
// streams.cpp -- diagnostics on standard error, held back while the console draws
#include "platform/posix/streams.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/diagnostic_lines.h"
#include "platform/host.h"
#include "platform/posix/system.h"
#include "platform/posix/terminal_modes.h"

namespace quillmar {

namespace {

// Taken in the order 0, 1, 2, so that the lowest free descriptor is the closed stream itself.
bool occupy(int stream) {
  int opened = open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (opened == stream) return true;
  if (opened >= 0) close(opened);
  return false;
}

// The diagnostic lines held back, where the signal handlers find them.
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

}  // namespace

void writeHeldDiagnostics() noexcept {
  // A standard error that takes nothing more cannot be told so.
  held.writeOut([](std::string_view bytes) { (void)writeWhole(STDERR_FILENO, bytes); });
}

std::string standardOutputFailure(int error) { return standardOutputFailureLine(std::strerror(error)); }

std::string writeStandardOutput(std::string_view bytes) {
  int error = writeWhole(STDOUT_FILENO, bytes);
  return error == 0 ? std::string() : standardOutputFailure(error);
}

bool occupyClosedStandardStreams() noexcept {
  // One poll asks for all three at once: a closed one answers POLLNVAL.
  pollfd streams[] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  while (poll(streams, 3, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return std::all_of(std::begin(streams), std::end(streams),
                     [](const pollfd& stream) { return (stream.revents & POLLNVAL) == 0 || occupy(stream.fd); });
}

PosixDiagnostics::PosixDiagnostics() : StandardErrorDiagnostics(held) {}

bool PosixDiagnostics::sharesTheConsole() { return sameTerminal(STDOUT_FILENO, STDERR_FILENO); }

void PosixDiagnostics::writeError(std::string_view bytes) noexcept { (void)writeWhole(STDERR_FILENO, bytes); }

void PosixDiagnostics::hold(std::string_view line) noexcept {
  HandlersHeldOff handlersOff;
  held.add(line);
}

void PosixDiagnostics::writeHeld() noexcept {
  HandlersHeldOff handlersOff;
  writeHeldDiagnostics();
}

}  // namespace quillmar
