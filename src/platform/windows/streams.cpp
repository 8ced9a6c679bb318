// SPDX-License-Identifier: ISC
// streams.cpp -- diagnostics on standard error, held back while the console draws
#include "platform/windows/streams.h"

#include <algorithm>

#include "platform/diagnostic_lines.h"
#include "platform/host.h"
#include "platform/windows/interruptions.h"
#include "platform/windows/system.h"

namespace quillmar {

// Pushes bytes through a system handle until none are left, and routes diagnostics through that
// same loop. A reported line is either written at once or appended to held_, and release() then
// writes held_ in one go. Both steps share holding_: it is unset until the first report tests the
// two consoles, and once release() has made it false no later report holds a line again.
DWORD writeWhole(HANDLE handle, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    // WriteFile counts in a DWORD, so one request is capped at 1 MiB (1048576 bytes); 2.5 MiB
    // taken without short writes needs three requests.
    DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 20));
    DWORD taken = 0;
    if (!WriteFile(handle, bytes.data(), part, &taken, nullptr)) return GetLastError();
    if (taken == 0) return ERROR_DISK_FULL;
    bytes.remove_prefix(taken);
  }
  return 0;
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

std::string standardOutputFailure(DWORD error) { return standardOutputFailureLine(systemMessage(error)); }

std::string writeStandardOutput(std::string_view bytes) {
  DWORD error = writeWhole(GetStdHandle(STD_OUTPUT_HANDLE), bytes);
  return error == 0 ? std::string() : standardOutputFailure(error);
}

namespace {

// The diagnostic lines held back, where the console control handler finds them.
HeldLines held;

void writeToStandardError(std::string_view bytes) noexcept {
  // A standard error that takes nothing more cannot be told so.
  (void)writeWhole(GetStdHandle(STD_ERROR_HANDLE), bytes);
}

}  // namespace

WindowsDiagnostics::WindowsDiagnostics() : StandardErrorDiagnostics(held) {}

bool WindowsDiagnostics::sharesTheConsole() {
  return isConsole(GetStdHandle(STD_OUTPUT_HANDLE)) && isConsole(GetStdHandle(STD_ERROR_HANDLE));
}

void WindowsDiagnostics::writeError(std::string_view bytes) noexcept { writeToStandardError(bytes); }

void WindowsDiagnostics::hold(std::string_view line) noexcept {
  auto handlerOut = holdInterrupts();
  held.add(line);
}

void WindowsDiagnostics::writeHeld() noexcept { writeHeldDiagnostics(); }

void writeHeldDiagnostics() noexcept {
  auto handlerOut = holdInterrupts();
  held.writeOut(writeToStandardError);
}

}  // namespace quillmar
