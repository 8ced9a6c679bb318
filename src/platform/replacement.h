// SPDX-License-Identifier: ISC
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/descriptor.h"
#include "platform/file_system.h"
#include "platform/path_walk.h"

namespace quillmar {

/// The new contents of one target file until they take its place: a new file beside the
/// target, or, where the target's directory refuses new files, the contents held in memory to
/// rewrite the target in place. The steps of a commit (commitTogether) are made one by one
/// here; whatever is not committed is removed when the replacement goes away.
class Replacement {
 public:
  /// Opens the replacement of the walked target, which must exist as a regular file that may
  /// be written or not exist at all. The new file ".NAME.PID.HEX" is registered for removal on
  /// interruption before it is created, created exclusively with mode 0600, and then given the
  /// target's owner and group where the user (uid, gid) is permitted to, and the target's
  /// permission bits, or 0666 less the umask for a new target; a refused change of the bits
  /// is a fault. When the directory refuses the new file (EACCES, EPERM) and the target
  /// exists, the target is opened to be rewritten in place instead.
  Replacement(WalkedPath&& target, uid_t user, gid_t group);
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  bool inPlace() const { return inPlace_; }

  /// The file replaced, or the directory and name of a target still to be created.
  FileIdentity identity() const;

  /// The target's directory, whether it was opened for reading (and so can be listed, locked
  /// and synced), and its own identity.
  int directory() const { return target_.at(); }
  bool directoryReadable() const { return target_.directoryReadable; }
  const FileIdentity& directoryIdentity() const { return directoryIdentity_; }

  const std::string& targetName() const { return target_.name; }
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
  bool prepareUndo();

  /// Puts the new contents in place of the target: a rename, or a rewrite in place (write,
  /// truncate, sync).
  void apply();

  /// Gives an applied target back what it held, where prepareUndo kept a way back.
  void undo() noexcept;

  /// Ends a commit that succeeded: drops the link to the old file.
  void settle() noexcept;

  /// Removes whatever was not committed, leaving the target as it was.
  void discard() noexcept;

 private:
  void createNewFile(uid_t user, gid_t group);
  void takeTargetsAttributes(uid_t user, gid_t group);
  void openInPlace(int refusal);

  WalkedPath target_;
  FileIdentity directoryIdentity_;
  bool mayRemoveLinks_ = true;  // whether a link to the target made beside it can be removed again
  uid_t targetOwner_ = 0;
  Descriptor file_;  // the new file, or the target itself for a rewrite in place
  bool inPlace_ = false;
  std::string newName_;                  // the new file beside the target
  std::string newPath_;                  // the same as registered for removal on interruption
  std::string contents_;                 // in place: the new contents
  std::optional<std::string> previous_;  // in place: what the target held
  std::string oldLink_;                  // a link to the old target while a commit may still undo
  bool targetWasMissing_ = false;
  bool applied_ = false;
  bool settled_ = false;
};

}  // namespace quillmar
