// SPDX-License-Identifier: ISC
// interruptions.cpp -- the console control handler, the temporaries it removes and the console it gives back
#include "platform/windows/interruptions.h"

#include <algorithm>
#include <vector>

#include "platform/host.h"
#include "platform/windows/streams.h"

namespace quillmar {

namespace {

// The handler's records: the run registers here what an interruption must undo.
struct InterruptRecords {
  std::recursive_mutex hold;
  std::vector<std::wstring> temporaries;
  HANDLE console = INVALID_HANDLE_VALUE;
  CONSOLE_CURSOR_INFO cursor{};
  WORD attributes = 0;
};

InterruptRecords& records() {
  static InterruptRecords kept;
  return kept;
}

// Whether this process runs in session 0, that of services and of tasks that run whether or not
// their account is logged on, where no user logs on or off.
bool inServiceSession() {
  DWORD session = 0;
  return ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;
}

}  // namespace

BOOL WINAPI onConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT: break;
    // Every console process hears of any user's logoff; one in session 0 is not logged off.
    case CTRL_LOGOFF_EVENT:
      if (inServiceSession()) return TRUE;
      break;
    default: return FALSE;
  }
  InterruptRecords& kept = records();
  // Taken for good: the run's thread may not create or commit anything more.
  kept.hold.lock();
  for (const std::wstring& path : kept.temporaries) DeleteFileW(path.c_str());
  giveConsoleBack();
  writeHeldDiagnostics();  // who holds a file, for the sysop at the console
  ExitProcess(kInterruptedStatus);
}

void installInterruptHandlers() { SetConsoleCtrlHandler(onConsoleControl, TRUE); }

std::unique_lock<std::recursive_mutex> holdInterrupts() { return std::unique_lock(records().hold); }

void WindowsInterruptions::holdOff() noexcept {
  if (!held_.owns_lock()) held_ = holdInterrupts();
}

void WindowsInterruptions::release() noexcept {
  if (held_.owns_lock()) held_.unlock();
}

void registerTemporary(const std::wstring& path) {
  auto held = holdInterrupts();
  records().temporaries.push_back(path);
}

void forgetTemporary(const std::wstring& path) {
  auto held = holdInterrupts();
  std::vector<std::wstring>& temporaries = records().temporaries;
  temporaries.erase(std::remove(temporaries.begin(), temporaries.end(), path), temporaries.end());
}

void registerConsole(HANDLE output, const CONSOLE_CURSOR_INFO& cursor, WORD attributes) {
  InterruptRecords& kept = records();
  kept.cursor = cursor;
  kept.attributes = attributes;
  kept.console = output;
}

void forgetConsole() { records().console = INVALID_HANDLE_VALUE; }

void giveConsoleBack() noexcept {
  InterruptRecords& kept = records();
  if (kept.console == INVALID_HANDLE_VALUE) return;
  SetConsoleCursorInfo(kept.console, &kept.cursor);
  SetConsoleTextAttribute(kept.console, kept.attributes);
}

}  // namespace quillmar
