// SPDX-License-Identifier: ISC
// interruptions.h -- what Ctrl-C, Ctrl-Break, closing the console, logoff and shutdown do to a run
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

#include "platform/interruptions.h"

namespace quillmar {

/// The status of a console program ended by Ctrl-C (STATUS_CONTROL_C_EXIT, 0xC000013A), which
/// cmd.exe shows as %ERRORLEVEL% -1073741510.
inline constexpr UINT kInterruptedStatus = 0xC000013AU;

/// What the console control handler that installInterruptHandlers (platform/host.h) sets does:
/// Ctrl-C, Ctrl-Break, closing the console window, the user logging off (outside session 0,
/// where no user does) and the system shutting down arrive on a thread of their own, the last
/// two only in a process into which no user32 or gdi32 was loaded; the handler waits for a
/// commit in progress to end, removes every registered temporary file, gives the console back,
/// writes the held diagnostics, and ends the process with kInterruptedStatus. The records it
/// reads are the one state of the twin outside the run's own.

/// The console control handler that installInterruptHandlers sets, given the event: FALSE for
/// one it leaves to the next handler, TRUE for a logoff in session 0, which it lets pass;
/// every other event ends the process as said there.
BOOL WINAPI onConsoleControl(DWORD event);

/// Holds off the handler for its lifetime: an interruption meanwhile waits, and ends the
/// process as soon as the hold ends. Held while a temporary is registered and created, and
/// for the whole of a commit. Holds may nest.
std::unique_lock<std::recursive_mutex> holdInterrupts();

/// The console control events, held off through the handler's own hold (see holdInterrupts).
class WindowsInterruptions : public Interruptions {
 public:
  void holdOff() noexcept override;
  void release() noexcept override;

 private:
  std::unique_lock<std::recursive_mutex> held_;
};

/// Remembers a temporary file to remove on interruption. Made under holdInterrupts together
/// with the file's creation, so that no file is created that the handler does not know of.
void registerTemporary(const std::wstring& path);

/// Forgets a temporary that was renamed or removed.
void forgetTemporary(const std::wstring& path);

/// Remembers how to give the console back: its cursor and its text attributes as they were.
void registerConsole(HANDLE output, const CONSOLE_CURSOR_INFO& cursor, WORD attributes);

/// Forgets the console, once it was given back.
void forgetConsole();

/// Gives the registered console back its cursor and attributes; nothing when none is.
void giveConsoleBack() noexcept;

}  // namespace quillmar
