// SPDX-License-Identifier: ISC
// commit_lock.h -- the lock file that the commits in a bulletin directory take turns on
#pragma once

#include "platform/file_system.h"
#include "platform/posix/system.h"

namespace quillmar {

class PosixReplacement;

/// The name of the lock file that the commits in a directory take turns on.
inline constexpr char kLockFileName[] = ".quillmar.lock";

/// The lock file of the replacement's directory, opened for writing and made when there is
/// none yet; invalid where none can be opened or made, or where the one there is no regular
/// file of a single name that belongs to this user, root or the bulletin's owner (one planted
/// in a shared directory). It stays for good once made: it has the owner, the group and only
/// the write bits of the bulletin it was made for, so that only those who may write the
/// bulletins can open it and no reader can hold up a commit.
Descriptor openLockFile(const PosixReplacement& replacement);

/// Tries once, without waiting, to take the flock(2) of the lock file; a file system that
/// keeps no such locks takes none, which counts as taken. A lock held names its holder where
/// the lock table does.
LockAttempt tryFlock(int lockFile);

/// Tries once, without waiting, to take an fcntl write lock over the whole of a file open for
/// writing; a reader's read lock counts as no hold at all, and a file that takes no lock as
/// taken.
LockAttempt tryWriteLock(int file);

/// The fault of a commit lock that another run, the process holder when known (0 otherwise),
/// held for longer than a commit waits.
FileFault commitLockHeld(long holder);

}  // namespace quillmar
