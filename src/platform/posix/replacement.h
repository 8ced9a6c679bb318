// SPDX-License-Identifier: ISC
// replacement.h -- the POSIX steps of a commit: new files, backup links, renames, directory locks
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/path_lookup.h"
#include "platform/posix/system.h"

namespace quillmar {

/// The new contents of one target file until they take its place: a new file beside the
/// target, or, where the target's directory refuses new files, the contents held in memory to
/// rewrite the target in place. The steps of a commit are made one by one here; whatever is
/// not committed is removed when the replacement goes away.
class Replacement {
 public:
  /// Opens the replacement of the walked target, which must exist as a regular file that may
  /// be written or not exist at all. The new file ".NAME.PID.HEX" is registered for removal on
  /// interruption before it is created, created exclusively with mode 0600, and then given the
  /// target's owner and group where the user (uid, gid) is permitted to, and the target's
  /// permission bits, or 0666 less the umask for a new target; a refused change of the bits
  /// is a fault. When the directory refuses the new file (EACCES, EPERM), or the file system
  /// reports it append-only or immutable (where nothing made could be removed again), and the
  /// target exists, the target is opened to be rewritten in place instead, unless more than one
  /// hard link leads to it; a target that does not exist is then refused.
  Replacement(WalkedPath&& target, uid_t user, gid_t group);
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  bool inPlace() const { return inPlace_; }

  /// The target, open for writing, of a rewrite in place.
  int inPlaceFile() const { return file_.get(); }

  /// The file replaced, or the directory and name of a target still to be created.
  FileIdentity identity() const;

  /// The target's directory, whether it was opened for reading (and so can be listed, locked
  /// and synced), and its own identity.
  int directory() const { return target_.at(); }
  bool directoryReadable() const { return target_.directoryReadable; }
  const FileIdentity& directoryIdentity() const { return directoryIdentity_; }

  const std::string& targetName() const { return target_.name; }

  /// Gives a lock file just made beside the target the target's owner (where the user may give
  /// files away) and group, and the target's write bits with the owner's at least; never fails.
  void shareLockFile(int lockFile, uid_t user) const noexcept;
  /// The target's directory as a path, for messages ("." for the working directory when its
  /// path could not be told).
  std::string shownDirectory() const { return target_.shownDirectory.empty() ? "." : target_.shownDirectory; }
  uid_t targetOwner() const { return targetOwner_; }

  /// Whether it still waits for a commit or a discard.
  bool pending() const { return !settled_; }

  void write(const char* bytes, std::size_t n);
  std::uint64_t size();

  /// Syncs the new file to the medium and closes it; nothing for a rewrite in place.
  void flush();

  /// Keeps a way back to what the target holds now (a link to the old file beside it, the
  /// old contents of a rewrite in place, or nothing to keep for a target still to be
  /// created); returns whether there is one.
  bool keepBackup();

  /// Puts the new contents in place of the target: a rename, or a rewrite in place (write,
  /// truncate, sync).
  void replace();

  /// Gives a replaced target back what it held, where keepBackup kept a way back; answers
  /// whether it holds that now. A backup that could not be put back stays, named by keptBackup.
  bool restoreBackup() noexcept;

  /// The backup left beside the target by a rollback that failed ("" when none).
  const std::string& keptBackup() const { return keptBackup_; }

  /// Ends a commit that succeeded: drops the link to the old file.
  void dropBackup() noexcept;

  /// Removes whatever was not committed, leaving the target as it was.
  void discard() noexcept;

  /// What a discard or a dropped backup could not remove: "PATH: cannot be removed: REASON".
  const std::vector<std::string>& leftBehind() const { return leftBehind_; }

 private:
  void createNewFile(uid_t user, gid_t group);
  void takeTargetsAttributes(uid_t user, gid_t group);
  void openInPlace(int refusal);
  void remove(const std::string& name) noexcept;

  WalkedPath target_;
  FileIdentity directoryIdentity_;
  bool mayRemoveLinks_ = true;  // whether a link to the target made beside it can be removed again
  uid_t targetOwner_ = 0;
  Descriptor file_;  // the new file, or the target itself for a rewrite in place
  bool inPlace_ = false;
  std::string newName_;                  // the new file beside the target
  std::string contents_;                 // in place: the new contents
  std::optional<std::string> previous_;  // in place: what the target held
  std::string oldLink_;                  // a link to the old target while a commit may still undo
  std::string keptBackup_;               // the path of that link once it is all that is left of the old target
  std::vector<std::string> leftBehind_;  // what could not be removed, in words
  bool targetWasMissing_ = false;
  bool applied_ = false;
  bool settled_ = false;
};

/// The part of the target's name that its temporaries carry: the name, cut where a longer one
/// would make a temporary's name pass the length a name may have.
std::string_view temporaryStem(std::string_view targetName);

/// The name of a new file beside the target NAME that is to take its place or keep its old
/// contents: ".STEM.PID.HEX", STEM the temporaryStem of NAME, PID this process and HEX made of
/// the clock's nanoseconds and the attempt, so that a name that is taken is followed by another.
std::string temporaryName(std::string_view targetName, unsigned attempt);

/// The process whose temporary of the target the name is, when the name has the pattern of
/// temporaryName; 0 otherwise.
pid_t temporaryOwnerProcess(std::string_view name, std::string_view targetName);

/// One replacement for each directory (that can be listed and synced, with readableOnly), in
/// the order of the directories' identity, so that runs that lock the same directories lock
/// them in the same order.
std::vector<const Replacement*> distinctDirectories(const std::vector<Replacement*>& replacements,
                                                    bool readableOnly = true);

/// Removes from the directory of each of the replacements every temporary of their targets
/// that a process left behind which no longer exists: regular files of the pattern that belong
/// to this user (uid), or when the user is root to the target's owner. Lists each directory
/// once; never fails.
void removeStaleTemporaries(const std::vector<Replacement*>& replacements, uid_t user) noexcept;

/// Syncs each directory, so that the renames in it reach the medium; a file system that
/// cannot sync a directory is passed over.
void syncDirectories(const std::vector<const Replacement*>& directories);

/// The name of the lock file that the commits in a directory take turns on.
inline constexpr char kLockFileName[] = ".quillmar.lock";

/// The directories of a commit, locked against the commits of other runs, which take
/// milliseconds, and let go when it ends. The lock is an flock(2) on the directory's lock file
/// ".quillmar.lock", which stays for good once made: it is opened for writing, and has the
/// owner, the group and only the write bits of the bulletin it was made for, so that only those
/// who may write the bulletins can open it and no reader can hold up a commit. A lock file that
/// cannot be opened or made, or that belongs to a user who is neither this one, root nor the
/// bulletin's owner (one planted in a shared directory), is passed over; the bulletins of that
/// directory that are rewritten in place then take an fcntl write lock over their whole length
/// instead (which only a writer can hold; a reader's read lock is not waited for), and those
/// replaced by a rename go without. One holder is waited for three seconds, the whole wait at
/// most thirty, before a lockConflict with nothing changed.
class DirectoryLocks {
 public:
  DirectoryLocks(const std::vector<Replacement*>& replacements, uid_t user);
  DirectoryLocks(const DirectoryLocks&) = delete;
  DirectoryLocks& operator=(const DirectoryLocks&) = delete;
  ~DirectoryLocks() = default;

  void lockAll();

 private:
  std::vector<const Replacement*> directories_;  // one replacement in each directory, in their order
  std::vector<const Replacement*> replacements_;
  std::vector<Descriptor> held_;  // the lock files opened so far; closing one lets go
  uid_t user_;
};

}  // namespace quillmar
