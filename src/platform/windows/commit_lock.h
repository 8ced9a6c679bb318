// SPDX-License-Identifier: ISC
// commit_lock.h -- the named mutex that the commits in a bulletin directory take turns on
#pragma once

#include <windows.h>

#include <string>

#include "platform/file_system.h"
#include "platform/windows/system.h"

namespace quillmar {

/// The commit lock of the directory with the identity: a named mutex of its own
/// ("Global\quillmar-commit-VOLUME-INDEX"), opened or made.
Handle openCommitLock(const FileIdentity& directory);

/// Tries once, without waiting, to take the commit lock; the system does not tell its holder.
LockAttempt tryCommitLock(HANDLE lock);

/// The fault of a commit lock of the directory (its path, for messages) that another run held
/// for longer than a commit waits.
FileFault commitLockHeld(const std::string& directory);

}  // namespace quillmar
