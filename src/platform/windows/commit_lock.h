// SPDX-License-Identifier: ISC
// commit_lock.h -- the lock file that the commits in a bulletin directory take turns on
#pragma once

#include <windows.h>

#include <string>

#include "platform/file_system.h"
#include "platform/windows/system.h"

namespace quillmar {

/// The name of the lock file that the commits in a directory take turns on, as on every system.
inline constexpr wchar_t kLockFileName[] = L".quillmar.lock";

/// The lock file in the directory (its long-form path; shown is its path for messages),
/// opened for writing while sharing reading and writing but not deletion, and made when there
/// is none yet, with an access list that lets those who may write the model file (the
/// bulletin) write it and nobody read it (see createWritableOnly), so that no reader of the
/// bulletins can open it and hold up a commit; it stays for good once made. A lock file that
/// cannot be used is refused with a FileFault that names it and says why (one that this account
/// may not open for writing, that is no regular file, or that cannot be made), and no commit is
/// made without it. One that another program holds open without sharing writing is held, as a
/// lock another run holds.
Handle openLockFile(const std::wstring& directory, const std::string& shown, HANDLE model);

/// Tries once, without waiting, to take the lock: an exclusive LockFileEx of the lock file's
/// first byte, which the file system keeps for every process and, on a share, every machine
/// that opens the file. A file system that takes no such lock is refused with a FileFault
/// naming the lock file.
LockAttempt tryCommitLock(HANDLE lockFile, const std::string& shown);

/// Lets the lock go; never fails.
void releaseCommitLock(HANDLE lockFile) noexcept;

/// The fault of a commit lock of the directory (its path, for messages) that another run held
/// for longer than a commit waits.
FileFault commitLockHeld(const std::string& directory);

}  // namespace quillmar
