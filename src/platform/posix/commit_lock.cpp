// SPDX-License-Identifier: ISC
// commit_lock.cpp -- opens or makes the lock file of a bulletin directory, and takes its lock without waiting
#include "platform/posix/commit_lock.h"

#include <sys/file.h>

#include <cstring>
#include <ctime>
#include <string>

#include "platform/path.h"
#include "platform/posix/holders.h"
#include "platform/posix/replacement.h"

namespace quillmar {

namespace {

constexpr int kLockFileFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// How often, and how far apart, a refused open of the lock file is tried again before the
// refusal counts: a second in all.
constexpr int kRefusedOpenRetries = 200;
constexpr long kRetryPauseNanoseconds = 5'000'000;

void pauseBeforeRetry() {
  struct timespec pause {
    0, kRetryPauseNanoseconds
  };
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// The process that holds a lock on the file, where the system says (0 otherwise).
long holderOf(int file) {
  struct stat info {};
  if (fstat(file, &info) != 0) return 0;
  std::optional<pid_t> holder = lockHolder(file, info);
  return holder ? static_cast<long>(*holder) : 0;
}

// The refusal of a lock file that cannot be used, naming it.
[[noreturn]] void refuseLockFile(const PosixReplacement& replacement, FaultKind kind, int error, std::string reason) {
  throw withPath(systemFault(kind, error, 0, std::move(reason)), joinPath(replacement.shownDirectory(), kLockFileName));
}

// What the lock file is when it is no regular file, in words; "" for a regular file.
std::string notRegular(mode_t mode) {
  if (S_ISLNK(mode)) return "it is a symbolic link, not a regular file";
  if (S_ISDIR(mode)) return "it is a directory, not a regular file";
  if (!S_ISREG(mode)) return "it is a FIFO, socket or device, not a regular file";
  return "";
}

// Why an open of the lock file for writing was refused, in words: what it is, where it is no
// regular file, or why this user may not open it.
std::string openRefusal(int directory, int error) {
  struct stat info {};
  if (fstatat(directory, kLockFileName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    std::string kind = notRegular(info.st_mode);
    if (!kind.empty()) return kind;
  }
  if (error == EACCES || error == EPERM) {
    return std::string(std::strerror(error)) +
           ": every user who writes the bulletins must be able to open it for writing";
  }
  return std::strerror(error);
}

// Whether the owner of the lock file may replace the bulletins: in a sticky directory, where
// anyone may make a file but only its owner remove it, the bulletins' own writers alone.
bool ownerMayReplace(const PosixReplacement& replacement, uid_t owner) {
  const struct stat& directory = replacement.directoryStatus();
  if ((directory.st_mode & S_ISVTX) == 0) return true;
  return owner == replacement.user() || owner == 0 || owner == directory.st_uid || owner == replacement.targetOwner();
}

void checkLockFile(const PosixReplacement& replacement, int file, struct stat& info) {
  if (fstat(file, &info) != 0) refuseLockFile(replacement, FaultKind::ioError, errno, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) refuseLockFile(replacement, FaultKind::accessRefused, 0, notRegular(info.st_mode));
  if (info.st_nlink != 1) {
    refuseLockFile(replacement, FaultKind::accessRefused, 0, "more than one hard link leads to it");
  }
  if (!ownerMayReplace(replacement, info.st_uid)) {
    refuseLockFile(replacement, FaultKind::accessRefused, 0,
                   "it belongs to " + ownerName(info.st_uid, info.st_gid) +
                       ", who may not replace the bulletins in this sticky directory");
  }
}

}  // namespace

Descriptor openLockFile(const PosixReplacement& replacement) {
  const int directory = replacement.directoryDescriptor();
  bool madeMeanwhile = false;
  int refusals = 0;
  for (;;) {
    Descriptor file(openat(directory, kLockFileName, kLockFileFlags));
    if (!file.valid() && errno == ENOENT) {
      file.reset(openat(directory, kLockFileName, kLockFileFlags | O_CREAT | O_EXCL, 0200));
      if (!file.valid() && errno == EEXIST && !madeMeanwhile) {
        madeMeanwhile = true;  // another run made it meanwhile
        continue;
      }
      if (!file.valid()) {
        refuseLockFile(replacement, openFault(errno), errno, "it cannot be made: " + std::string(std::strerror(errno)));
      }
      replacement.shareLockFile(file.get());
      return file;
    }
    if (!file.valid()) {
      const int error = errno;
      // A lock file that another run has just made is its maker's alone until it gives it the
      // owner, group and bits of the bulletins' writers, a moment later.
      if ((error == EACCES || error == EPERM) && ++refusals <= kRefusedOpenRetries) {
        pauseBeforeRetry();
        continue;
      }
      refuseLockFile(replacement, openFault(error), error, openRefusal(directory, error));
    }
    struct stat info {};
    checkLockFile(replacement, file.get(), info);
    replacement.shareLockFile(file.get(), &info);
    return file;
  }
}

std::size_t slotsTaken(int directory) {
  struct stat info {};
  if (fstatat(directory, kLockFileName, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<std::size_t>(info.st_size);
}

void noteSlotTaken(int lockFile, unsigned slot) noexcept {
  struct stat info {};
  if (fstat(lockFile, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(slot)) return;
  (void)pwrite(lockFile, "", 1, static_cast<off_t>(slot));
}

LockAttempt tryFlock(int lockFile, const PosixReplacement& replacement) {
  while (flock(lockFile, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return {LockAttempt::Outcome::held, holderOf(lockFile)};
    if (errno != EINTR) {
      refuseLockFile(replacement, FaultKind::other, errno,
                     "it cannot be locked: " + std::string(std::strerror(errno)) +
                         "; the file system takes no lock that would keep two runs apart");
    }
  }
  return {};
}

FileFault commitLockHeld(long holder) {
  return systemFault(FaultKind::lockConflict, EWOULDBLOCK, holder,
                     "another run holds the lock of the bulletin directory");
}

}  // namespace quillmar
