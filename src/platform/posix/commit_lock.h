// SPDX-License-Identifier: ISC
// commit_lock.h -- the lock file that the commits in a bulletin directory take turns on
#pragma once

#include "platform/file_system.h"
#include "platform/posix/system.h"

namespace quillmar {

class PosixReplacement;

/// The name of the lock file that the commits in a directory take turns on.
inline constexpr char kLockFileName[] = ".quillmar.lock";

/// The lock file of the replacement's directory, opened for writing, and made when there is
/// none yet. Its length counts the slots taken (see slotsTaken). It stays for good once made:
/// it has the owner and group of the bulletin (of the directory for a bulletin still to be
/// made, where this user may give them), only write bits, and the group's where the directory
/// lets its group make files, so that whoever may write the bulletins may open it, and no
/// reader can hold up a commit.
///
/// One that cannot be used is refused with a FileFault (accessRefused) that names it and says
/// why, and no commit is made without it: one that this user may not open for writing (for a
/// second, in which a run that has just made it gives it its writers) or cannot make; one that
/// is no regular file of a single name; and, in a sticky directory (where anyone may make a
/// file but only its owner remove it), one that belongs to somebody who may not replace the
/// bulletins there: neither this user, root, the directory's owner nor the bulletin's.
/// Elsewhere whoever could make it could replace the bulletins as well.
Descriptor openLockFile(const PosixReplacement& replacement);

/// How many slots for new files (see slotName) the runs of the directory have taken at once at
/// the most, as its lock file's length counts them: 0 where it counts none (a lock file of an
/// earlier version, one just made, none), more than kTemporarySlots where every slot was taken.
std::size_t slotsTaken(int directory);

/// Counts the slot as taken in the lock file open for writing: its length becomes at least the
/// slot's number and one (a byte written there, which no run reads); never fails.
void noteSlotTaken(int lockFile, unsigned slot) noexcept;

/// Tries once, without waiting, to take the flock(2) of the lock file. A lock held names its
/// holder where the lock table does; a file system that keeps no such locks is refused with
/// a FileFault naming the lock file.
LockAttempt tryFlock(int lockFile, const PosixReplacement& replacement);

/// The fault of a commit lock that another run, the process holder when known (0 otherwise),
/// held for longer than a commit waits.
FileFault commitLockHeld(long holder);

}  // namespace quillmar
