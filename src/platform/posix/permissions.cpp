// SPDX-License-Identifier: ISC
// permissions.cpp -- decides the owner, group and bits of the files made beside a bulletin
#include "platform/posix/permissions.h"

#include <unistd.h>

namespace quillmar {

namespace {

constexpr mode_t kNewFileMode = 0666;     // less the umask, as for any new file
constexpr mode_t kPermissionBits = 0777;  // set-user-ID, set-group-ID and sticky are not carried over
constexpr mode_t kWriteBits = 0222;
constexpr uid_t kUnchangedOwner = static_cast<uid_t>(-1);
constexpr gid_t kUnchangedGroup = static_cast<gid_t>(-1);

// The owner to give: only root may give a file away.
uid_t ownerToGive(const BulletinOwnership& ownership) {
  if (ownership.user != 0) return kUnchangedOwner;
  return ownership.bulletin != nullptr ? ownership.bulletin->st_uid : ownership.directory.st_uid;
}

gid_t groupToGive(const BulletinOwnership& ownership) {
  return ownership.bulletin != nullptr ? ownership.bulletin->st_gid : ownership.directory.st_gid;
}

}  // namespace

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

FileAttributes newBulletinAttributes(const BulletinOwnership& ownership, gid_t group) {
  const struct stat* old = ownership.bulletin;
  const mode_t mode = old != nullptr ? old->st_mode & kPermissionBits : kNewFileMode & ~ownership.umask;
  const bool changes = old != nullptr ? old->st_uid != ownership.user || old->st_gid != group
                                      : ownership.user == 0 && ownership.directory.st_uid != 0;
  if (!changes) return {kUnchangedOwner, kUnchangedGroup, mode};
  return {ownerToGive(ownership), groupToGive(ownership), mode};
}

FileAttributes lockFileAttributes(const BulletinOwnership& ownership, const struct stat* found) {
  const struct stat* old = ownership.bulletin;
  mode_t writeBits = (old != nullptr ? old->st_mode : kNewFileMode & ~ownership.umask) & kWriteBits;
  writeBits |= (ownership.directory.st_mode & S_IWGRP) | S_IWUSR;
  FileAttributes attributes{ownerToGive(ownership), groupToGive(ownership), writeBits};
  if (found == nullptr) return attributes;
  // One made by an earlier run is given them anew by root or its owner, where it lacks them
  // (an earlier run as root, before the board's account took the board over, say).
  if (ownership.user != 0 && found->st_uid != ownership.user) return {kUnchangedOwner, kUnchangedGroup, 0};
  if (attributes.owner == found->st_uid) attributes.owner = kUnchangedOwner;
  if (attributes.group == found->st_gid) attributes.group = kUnchangedGroup;
  attributes.mode |= found->st_mode & kWriteBits;
  if ((found->st_mode & 07777) == attributes.mode) attributes.mode = 0;
  return attributes;
}

void shareLockFile(int lockFile, const BulletinOwnership& ownership, const struct stat* found) noexcept {
  const FileAttributes attributes = lockFileAttributes(ownership, found);
  if (attributes.changesOwner()) (void)fchown(lockFile, attributes.owner, attributes.group);
  if (attributes.mode != 0) (void)fchmod(lockFile, attributes.mode);
}

}  // namespace quillmar
