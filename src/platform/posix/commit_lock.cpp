// SPDX-License-Identifier: ISC
// commit_lock.cpp -- opens or makes the lock file of a bulletin directory, and takes its lock without waiting
#include "platform/posix/commit_lock.h"

#include <sys/file.h>

#include "platform/posix/holders.h"
#include "platform/posix/replacement.h"

namespace quillmar {

namespace {

constexpr int kLockFileFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The process that holds a lock on the file, where the system says (0 otherwise).
long holderOf(int file) {
  struct stat info {};
  if (fstat(file, &info) != 0) return 0;
  std::optional<pid_t> holder = lockHolder(file, info);
  return holder ? static_cast<long>(*holder) : 0;
}

}  // namespace

Descriptor openLockFile(const PosixReplacement& replacement) {
  const int directory = replacement.directoryDescriptor();
  const uid_t user = replacement.user();
  for (int attempt = 0; attempt < 2; ++attempt) {
    Descriptor file(openat(directory, kLockFileName, kLockFileFlags));
    if (!file.valid() && errno == ENOENT) {
      file.reset(openat(directory, kLockFileName, kLockFileFlags | O_CREAT | O_EXCL, 0200));
      if (!file.valid() && errno == EEXIST) continue;  // another run made it meanwhile
      if (file.valid()) replacement.shareLockFile(file.get());
      return file;
    }
    if (!file.valid()) return file;
    struct stat info {};
    bool trusted = fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                   (info.st_uid == user || info.st_uid == 0 || info.st_uid == replacement.targetOwner());
    if (!trusted) file.reset();
    return file;
  }
  return Descriptor();
}

LockAttempt tryFlock(int lockFile) {
  while (flock(lockFile, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return {LockAttempt::Outcome::held, holderOf(lockFile)};
    if (errno != EINTR) break;
  }
  return {};
}

LockAttempt tryWriteLock(int file) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  struct flock wanted = whole;
  if (fcntl(file, F_SETLK, &wanted) == 0 || (errno != EACCES && errno != EAGAIN)) return {};
  struct flock probe = whole;
  if (fcntl(file, F_GETLK, &probe) != 0) return {LockAttempt::Outcome::held};
  if (probe.l_type != F_WRLCK) return {};  // a reader
  return {LockAttempt::Outcome::held, static_cast<long>(probe.l_pid)};
}

FileFault commitLockHeld(long holder) {
  return systemFault(FaultKind::lockConflict, EWOULDBLOCK, holder,
                     "another run holds the lock of the bulletin directory");
}

}  // namespace quillmar
