// SPDX-License-Identifier: ISC
#include "platform/commit.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>

#include "platform/clock.h"
#include "platform/held_files.h"
#include "platform/held_signals.h"
#include "platform/posix_faults.h"

namespace quillmar {

namespace {

// Another run holds the lock for its own commit, a few milliseconds; one process that holds it
// longer is stuck or hostile. Many runs at once on a loaded machine hand the lock on from one
// to the next, each briefly: the wait goes on while they do, up to a limit of its own.
constexpr double kLockPatienceSeconds = 3.0;
constexpr double kLongestLockWaitSeconds = 30.0;
constexpr long kFirstLockPauseNanoseconds = 1'000'000;
constexpr long kLongestLockPauseNanoseconds = 50'000'000;

// The directories of a commit, locked in turn and let go when it ends.
class DirectoryLocks {
 public:
  explicit DirectoryLocks(const std::vector<const Replacement*>& directories) : directories_(directories) {}
  DirectoryLocks(const DirectoryLocks&) = delete;
  DirectoryLocks& operator=(const DirectoryLocks&) = delete;
  ~DirectoryLocks() {
    for (std::size_t next = 0; next < locked_; ++next) flock(directories_[next]->directory(), LOCK_UN);
  }

  void lockAll() {
    for (const Replacement* replacement : directories_) {
      lock(replacement->directory());
      ++locked_;
    }
  }

 private:
  static void lock(int directory) {
    if (flock(directory, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
      return;  // taken, or a file system that keeps no such locks
    }
    double start = systemMonotonicSeconds();
    double holderSince = start;
    std::optional<pid_t> holder = holderOf(directory);
    long pause = kFirstLockPauseNanoseconds;
    for (;;) {
      timespec interval{0, pause};
      nanosleep(&interval, nullptr);
      pause = std::min(pause * 2, kLongestLockPauseNanoseconds);
      if (flock(directory, LOCK_EX | LOCK_NB) == 0) return;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return;
      double now = systemMonotonicSeconds();
      std::optional<pid_t> current = holderOf(directory);
      if (current != holder) {
        holder = current;
        holderSince = now;
      }
      if (now - holderSince >= kLockPatienceSeconds || now - start >= kLongestLockWaitSeconds) {
        refuseHeld(holder);
      }
    }
  }

  // The process that holds the lock, where the system says (nothing otherwise).
  static std::optional<pid_t> holderOf(int directory) {
    struct stat info {};
    if (fstat(directory, &info) != 0) return std::nullopt;
    return lockHolder(directory, info);
  }

  [[noreturn]] static void refuseHeld(std::optional<pid_t> holder) {
    throw FileFault{FaultKind::lockConflict, EWOULDBLOCK, holder ? static_cast<long>(*holder) : 0,
                    "another process holds the lock on the bulletin directory"};
  }

  const std::vector<const Replacement*>& directories_;
  std::size_t locked_ = 0;  // how many of them, from the first on; a flock that is not kept counts too
};

// Keeps a way back for every replacement (the sync of the directories after the last one can
// still fail) and orders the steps so that one that cannot keep any goes last, where only the
// sync can fail after it.
void orderWithWaysBack(std::vector<Replacement*>& order) {
  std::size_t withWayBack = 0;
  for (std::size_t step = 0; step < order.size(); ++step) {
    if (order[step]->prepareUndo()) std::swap(order[withWayBack++], order[step]);
  }
}

// Syncs each directory, so that the renames in it reach the medium; a file system that cannot
// sync a directory answers EINVAL.
void syncDirectories(const std::vector<const Replacement*>& directories) {
  for (const Replacement* replacement : directories) {
    if (fsync(replacement->directory()) != 0 && errno != EINVAL) throwFault(transferFault(errno), errno);
  }
}

void syncDirectoriesQuietly(const std::vector<const Replacement*>& directories) noexcept {
  for (const Replacement* replacement : directories) fsync(replacement->directory());
}

}  // namespace

std::vector<const Replacement*> distinctDirectories(const std::vector<Replacement*>& replacements) {
  std::vector<const Replacement*> directories;
  for (const Replacement* replacement : replacements) {
    if (!replacement->directoryReadable()) continue;
    bool known = std::any_of(directories.begin(), directories.end(), [&](const Replacement* other) {
      return other->directoryIdentity() == replacement->directoryIdentity();
    });
    if (!known) directories.push_back(replacement);
  }
  std::sort(directories.begin(), directories.end(), [](const Replacement* a, const Replacement* b) {
    const FileIdentity& x = a->directoryIdentity();
    const FileIdentity& y = b->directoryIdentity();
    return x.device != y.device ? x.device < y.device : x.inode < y.inode;
  });
  return directories;
}

void commitTogether(std::vector<Replacement*> replacements) {
  std::vector<Replacement*>& order = replacements;
  if (order.empty()) return;
  for (Replacement* replacement : order) replacement->flush();
  std::vector<const Replacement*> directories = distinctDirectories(order);
  DirectoryLocks locks(directories);
  locks.lockAll();

  SignalsHeld held;
  orderWithWaysBack(order);
  try {
    for (Replacement* replacement : order) replacement->apply();
    syncDirectories(directories);
  } catch (...) {
    for (std::size_t step = order.size(); step-- > 0;) order[step]->undo();
    syncDirectoriesQuietly(directories);
    throw;
  }
  for (Replacement* replacement : order) replacement->settle();
}

}  // namespace quillmar
