// SPDX-License-Identifier: ISC
// commit_lock.cpp -- opens or makes the lock file of a bulletin directory, and takes its lock without waiting
#include "platform/windows/commit_lock.h"

#include "platform/windows/path_lookup.h"
#include "platform/windows/permissions.h"

namespace quillmar {

namespace {

// The path of the lock file beside the shown directory, for messages.
std::string shownLockFile(const std::string& directory) {
  std::string path = directory;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path + ".quillmar.lock";
}

// The refusal of a lock file that cannot be used, naming it.
FileFault lockFileFault(const std::string& shown, FaultKind kind, DWORD error, const std::string& why) {
  FileFault fault(kind, static_cast<int>(error), 0, why);
  fault.path = shownLockFile(shown);
  return fault;
}

[[noreturn]] void refuseLockFile(const std::string& shown, FaultKind kind, DWORD error, const std::string& why) {
  throw lockFileFault(shown, kind, error, why);
}

// Why an open of the lock file for writing was refused, in words.
std::string openRefusalWords(DWORD error) {
  if (error == ERROR_ACCESS_DENIED) {
    return systemMessage(error) + ": every account that writes the bulletins must be able to open it for writing";
  }
  return systemMessage(error);
}

}  // namespace

Handle openLockFile(const std::wstring& directory, const std::string& shown, HANDLE model) {
  const std::wstring path = entryOf(directory, kLockFileName);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    refuseLockFile(shown, FaultKind::accessRefused, ERROR_ACCESS_DENIED, "it is a directory, not a regular file");
  }
  Handle file;
  for (int attempt = 0; attempt < 2 && !file.valid(); ++attempt) {
    file.reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid() || GetLastError() != ERROR_FILE_NOT_FOUND) break;
    file.reset(createWritableOnly(path, model));
    // Another run made it meanwhile: it is opened as it is.
    if (!file.valid() && GetLastError() != ERROR_FILE_EXISTS) {
      refuseLockFile(shown, openFault(GetLastError()), GetLastError(),
                     "it cannot be made: " + systemMessage(GetLastError()));
    }
  }
  if (!file.valid()) {
    DWORD error = GetLastError();
    // Another program holds it without sharing writing: held, as another run's lock is.
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return file;
    refuseLockFile(shown, openFault(error) == FaultKind::lockConflict ? FaultKind::accessRefused : openFault(error),
                   error, openRefusalWords(error));
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    refuseLockFile(shown, FaultKind::accessRefused, ERROR_INVALID_NAME, "it is a device, not a regular file");
  }
  return file;
}

LockAttempt tryCommitLock(HANDLE lockFile, const std::string& shown) {
  if (lockFile == INVALID_HANDLE_VALUE) return {LockAttempt::Outcome::held};
  OVERLAPPED first{};
  if (LockFileEx(lockFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first)) return {};
  DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return {LockAttempt::Outcome::held};
  refuseLockFile(shown, FaultKind::other, error,
                 "it cannot be locked: " + systemMessage(error) +
                     "; the file system takes no lock that would keep two runs apart");
}

void releaseCommitLock(HANDLE lockFile) noexcept {
  OVERLAPPED first{};
  UnlockFileEx(lockFile, 0, 1, 0, &first);
}

FileFault commitLockHeld(const std::string& directory) {
  return FileFault(FaultKind::lockConflict, static_cast<int>(ERROR_LOCK_VIOLATION), 0,
                   "another run holds the lock file " + shownLockFile(directory));
}

}  // namespace quillmar
