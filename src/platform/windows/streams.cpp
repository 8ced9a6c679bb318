// SPDX-License-Identifier: ISC
// streams.cpp -- diagnostics on standard error, held back while the console draws
#include "platform/windows/streams.h"

#include <algorithm>

#include "platform/diagnostic_lines.h"
#include "platform/windows/system.h"

namespace quillmar {

DWORD writeWhole(HANDLE handle, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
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

void WindowsDiagnostics::report(std::string_view line) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (!holding_) holding_ = isConsole(GetStdHandle(STD_OUTPUT_HANDLE)) && isConsole(error);
  std::string whole(line);
  whole += '\n';
  if (*holding_) {
    held_ += whole;
    return;
  }
  // A standard error that takes nothing more cannot be told so.
  (void)writeWhole(error, whole);
}

void WindowsDiagnostics::release() {
  holding_ = false;
  if (held_.empty()) return;
  (void)writeWhole(GetStdHandle(STD_ERROR_HANDLE), held_);
  held_.clear();
}

}  // namespace quillmar
