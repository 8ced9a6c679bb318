// SPDX-License-Identifier: ISC
// permissions.h -- the owner, group and permission bits of the files made beside a bulletin
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace quillmar {

/// What decides whose a file made beside a bulletin is to be: the bulletin's status (null for a
/// bulletin still to be made), its directory's, the run's user, and the umask in force, which
/// only a bulletin still to be made needs.
struct BulletinOwnership {
  const struct stat* bulletin;
  const struct stat& directory;
  uid_t user;
  mode_t umask;
};

/// An owner and group to give a file, -1 for one left as it is, and its permission bits, 0
/// for bits left as they are.
struct FileAttributes {
  uid_t owner;
  gid_t group;
  mode_t mode;

  bool changesOwner() const { return owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1); }
};

/// The umask of the process, which it leaves as it was.
mode_t currentUmask();

/// What a new bulletin made by a run whose group is the given one gets: the bulletin's owner
/// and group where they are not the run's (the owner only where the user is root, since only
/// root may give a file away), and its permission bits less set-user-ID, set-group-ID and
/// sticky. One still to be made gets 0666 less the umask, and, where root makes it in the
/// directory of another account, that account's owner and group, so that the account's runs
/// may replace it later.
FileAttributes newBulletinAttributes(const BulletinOwnership& ownership, gid_t group);

/// What a lock file beside the bulletin gets, so that whoever may write the bulletins may open
/// it: the bulletin's owner and group (the directory's for one still to be made), the owner
/// only where the user is root, and the bulletin's write bits with the owner's at least and
/// the group's where the directory lets its group make files. For a lock file found (its
/// status given), only what it lacks, and nothing unless the user is root or its owner.
FileAttributes lockFileAttributes(const BulletinOwnership& ownership, const struct stat* found);

/// Gives the lock file what lockFileAttributes says; a refusal (a group this user has not,
/// say) keeps it as it is, so this never fails.
void shareLockFile(int lockFile, const BulletinOwnership& ownership, const struct stat* found) noexcept;

}  // namespace quillmar
