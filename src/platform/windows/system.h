// SPDX-License-Identifier: ISC
// system.h -- what the Windows twin's files share: handles, system error codes and their words
#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include "platform/file_system.h"

namespace quillmar {

/// An open handle of the system that is closed when its owner goes away; invalid when it holds
/// none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(std::exchange(other.handle_, INVALID_HANDLE_VALUE));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

  /// Closes what it holds and takes the handle given instead.
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) noexcept {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

  /// Gives the handle up without closing it.
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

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
