// SPDX-License-Identifier: ISC
// replacement.h -- the POSIX steps of a commit for one bulletin: new file, backup link, rename, or rewrite in place
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/posix/path_lookup.h"
#include "platform/posix/permissions.h"
#include "platform/posix/system.h"

namespace quillmar {

class PosixReplacement;

/// The directory of a POSIX replacement's target, through the descriptor of the walk that found
/// it: locked through its lock file (see commit_lock.h), listed and synced where it was opened
/// for reading.
class PosixReplacementDirectory : public ReplacementDirectory {
 public:
  explicit PosixReplacementDirectory(const PosixReplacement& replacement)
      : ReplacementDirectory(false, true), replacement_(replacement) {}

  LockAttempt tryLock() override;
  void unlock() noexcept override;
  FileFault lockHeldFault(long holder) override;
  /// The slots that the lock file counts, or the whole directory where it counts none yet (a
  /// lock file of an earlier version, or one just made) or has seen every slot taken.
  void forEachName(std::span<const std::string_view> targets, bool backups,
                   const std::function<void(std::string_view)>& visit) noexcept override;
  void flush() override;

 private:
  const PosixReplacement& replacement_;
  Descriptor lockFile_;  // the lock file while the commit holds its lock
};

/// The new contents of one target file until they take its place: a new file beside the
/// target, or, where the target's directory refuses new files, the contents held in memory to
/// rewrite the target in place.
class PosixReplacement : public Replacement {
 public:
  /// Opens the replacement of the walked target, which must exist as a regular file that may
  /// be written or not exist at all. The new file (see temporaryName) is registered for
  /// removal on interruption before it is created, created exclusively with mode 0600, and
  /// then given the target's owner and group where the user (uid, gid) is permitted to (for a
  /// new target made by root in another account's directory, that account's), and the
  /// target's permission bits, or 0666 less the umask for a new target; a refused change of
  /// the bits is a fault, a refused change of the owner a shortfall (see shortfalls()). The
  /// process is this one, whose number the new file's name carries. When the directory refuses the
  /// new file (EACCES, EPERM), or the file system reports it append-only or immutable (where nothing made could be
  /// removed again), and the target exists, the target is opened to be rewritten in place instead, unless more than one
  /// hard link leads to it; a target that does not exist is then refused.
  PosixReplacement(WalkedPath&& target, uid_t user, gid_t group, pid_t process);
  ~PosixReplacement() override;
  PosixReplacement(const PosixReplacement&) = delete;
  PosixReplacement& operator=(const PosixReplacement&) = delete;

  ReplacementDirectory& directory() override { return directory_; }
  bool rewritesInPlace() const override { return inPlace_; }
  void write(const char* bytes, std::size_t n) override;
  std::uint64_t size() override;

  /// Syncs the new file to the medium; nothing for a rewrite in place. It stays open, and so
  /// marked as this run's, until it takes the target's place or is removed.
  void flush() override;

  /// A link to the old file beside it, the old contents of a rewrite in place, or nothing to
  /// keep for a target still to be created.
  bool keepBackup() override;

  /// A rename, or a rewrite in place (write, truncate, sync).
  void replace() override;
  bool restoreBackup() noexcept override;
  std::string backupPath() override { return keptBackup_; }
  void dropBackup() noexcept override;
  void discard() noexcept override;

  /// A temporary of the pattern is removed when it is a regular file that belongs to this user,
  /// or when the user is root to the target's owner, and, for a new file, when no run marks it
  /// as its own (see markAsLive in replacement.cpp): a new file is marked by an flock(2) from its
  /// creation until it takes the target's place.
  void removeIfAbandoned(std::string_view name, TemporaryOwner owner) noexcept override;

  /// The target's directory, whether it was opened for reading (and so can be listed, locked
  /// and synced), its path for messages ("." for the working directory when its path could not
  /// be told), and the user whose bulletin it is.
  int directoryDescriptor() const { return target_.at(); }
  bool directoryReadable() const { return target_.directoryReadable; }
  std::string shownDirectory() const { return target_.shownDirectory.empty() ? "." : target_.shownDirectory; }
  uid_t targetOwner() const { return targetOwner_; }
  uid_t user() const { return user_; }

  /// Gives a lock file beside the target, one just made or one found (its status given), what
  /// whoever may write the target needs to open it (see lockFileAttributes); never fails.
  void shareLockFile(int lockFile, const struct stat* found = nullptr) const noexcept;

  /// The status of the target's directory: its mode, owner and group.
  const struct stat& directoryStatus() const { return directoryStatus_; }

 private:
  void setUp(gid_t group);
  FileIdentity targetIdentity() const;
  BulletinOwnership ownership() const;
  void createNewFile(gid_t group);
  void takeTargetsAttributes(gid_t group);
  void noteOwnerShortfall(int error, uid_t wantedOwner, gid_t wantedGroup) noexcept;
  void noteSlotTaken(unsigned slot) const noexcept;
  void openInPlace(int refusal);
  int linkTargetAs(const std::string& name) const;
  /// Whether the backup of this run's slot is left by the sweep to keepBackup, which links it
  /// at every commit that reaches the sweep: so for a new file in a slot whose links may be
  /// removed again.
  bool leavesBackupToCommit() const { return inSlot_ && mayRemoveLinks_; }
  bool removeLeftBackup(const std::string& name) const noexcept;
  void remove(const std::string& name) noexcept;

  WalkedPath target_;
  PosixReplacementDirectory directory_{*this};
  struct stat directoryStatus_ {};
  uid_t user_;
  pid_t process_;               // this process
  bool mayRemoveLinks_ = true;  // whether a link to the target made beside it can be removed again
  uid_t targetOwner_ = 0;
  Descriptor file_;  // the new file, or the target itself for a rewrite in place
  bool inPlace_ = false;
  std::string newName_;                  // the new file beside the target
  bool inSlot_ = false;                  // whether newName_ is a slot's (see slotName)
  std::string contents_;                 // in place: the new contents
  std::optional<std::string> previous_;  // in place: what the target held
  std::string oldLink_;                  // a link to the old target while a commit may still undo
  std::string keptBackup_;               // the path of that link once it is all that is left of the old target
  bool targetWasMissing_ = false;
  bool synced_ = false;
  bool applied_ = false;
  bool settled_ = false;
};

}  // namespace quillmar
