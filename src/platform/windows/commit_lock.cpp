// SPDX-License-Identifier: ISC
// commit_lock.cpp -- opens the named mutex of a bulletin directory and takes it without waiting
#include "platform/windows/commit_lock.h"

#include <cwchar>

namespace quillmar {

Handle openCommitLock(const FileIdentity& directory) {
  wchar_t name[96];
  std::swprintf(name, 96, L"Global\\quillmar-commit-%llx-%llx", static_cast<unsigned long long>(directory.volume),
                static_cast<unsigned long long>(directory.file[0]));
  Handle mutex(CreateMutexW(nullptr, FALSE, name));
  if (!mutex.valid()) throwTransferFault();
  return mutex;
}

LockAttempt tryCommitLock(HANDLE lock) {
  switch (WaitForSingleObject(lock, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED: return {};
    case WAIT_TIMEOUT: return {LockAttempt::Outcome::held};
    default: throwTransferFault();
  }
}

FileFault commitLockHeld(const std::string& directory) {
  return FileFault(FaultKind::lockConflict, static_cast<int>(ERROR_LOCK_VIOLATION), 0,
                   "another run is replacing the bulletins in " + directory);
}

}  // namespace quillmar
