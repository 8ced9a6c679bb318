// SPDX-License-Identifier: ISC
// system.h -- what the Windows twin's files share: handles, system error codes and their words
#pragma once

#include <windows.h>

#include <string>

#include "platform/file_system.h"
#include "platform/owned.h"

namespace quillmar {

/// What a handle of the system is to Owned: a HANDLE, INVALID_HANDLE_VALUE for none (which a
/// null handle counts as too), closed by CloseHandle.
struct HandleTraits {
  using Value = HANDLE;
  static HANDLE none() { return INVALID_HANDLE_VALUE; }
  static bool valid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static void close(HANDLE handle) { CloseHandle(handle); }
};

/// An open handle of the system that is closed when its owner goes away; invalid when it holds
/// none.
using Handle = Owned<HandleTraits>;

/// The kind of a refused open, create or rename, from its system error code (GetLastError).
FaultKind openFault(DWORD error);

/// The kind of a failed read, write, flush or close, from its system error code.
FaultKind transferFault(DWORD error);

/// The system's message for the error code, as FormatMessage gives it in the user's language
/// without its line end and closing full stop, followed by " (Windows error NNN)".
std::string systemMessage(DWORD error);

/// The fault of the kind with the system error code and, for a lock conflict, the process that
/// holds the file (0 when unknown) and its program's name; the words are systemMessage(error),
/// with the holder added when it is known.
FileFault systemFault(FaultKind kind, DWORD error, long holder = 0, const std::string& holderName = {});

/// Throws systemFault(kind, error).
[[noreturn]] void throwFault(FaultKind kind, DWORD error);

/// Throws the fault of the calling thread's last error, sorted by openFault.
[[noreturn]] void throwOpenFault();

/// Throws the fault of the calling thread's last error, sorted by transferFault.
[[noreturn]] void throwTransferFault();

/// The fault of a refused open of the path with the system error code: sorted by openFault and,
/// for a lock conflict, naming the holder where the system can tell.
FileFault openRefusal(DWORD error, const std::wstring& path);

/// The identity of the open file: its volume's serial number and its file index.
FileIdentity identityOfHandle(HANDLE handle, std::string newName = {});

}  // namespace quillmar
