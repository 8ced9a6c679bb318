// SPDX-License-Identifier: ISC
#include "platform/replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>

#include "platform/interrupts.h"
#include "platform/path.h"
#include "platform/posix_faults.h"
#include "platform/temporary_files.h"

namespace quillmar {

namespace {

constexpr mode_t kNewFileMode = 0666;     // less the umask, as for any new file
constexpr mode_t kPrivateMode = 0600;     // until the new file has its final owner and bits
constexpr mode_t kPermissionBits = 0777;  // set-user-ID, set-group-ID and sticky are not carried over
constexpr unsigned kMostAttempts = 100;
// A rewrite in place keeps the old contents to put back only up to this size: a bulletin is
// far smaller.
constexpr off_t kLargestKeptContents = 1 << 20;

constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Writes all n bytes at the offset; the error number of the failure, 0 when all were taken.
int writeAll(int descriptor, const char* bytes, std::size_t n, off_t offset) {
  while (n > 0) {
    ssize_t taken = offset < 0 ? ::write(descriptor, bytes, n) : pwrite(descriptor, bytes, n, offset);
    if (taken < 0 && errno == EINTR) continue;
    if (taken < 0) return errno;
    if (taken == 0) return ENOSPC;
    bytes += taken;
    n -= static_cast<std::size_t>(taken);
    if (offset >= 0) offset += taken;
  }
  return 0;
}

// Makes the file hold exactly the bytes and syncs it; the error number of the failure, or 0.
int rewrite(int descriptor, const std::string& bytes) {
  if (int error = writeAll(descriptor, bytes.data(), bytes.size(), 0)) return error;
  if (ftruncate(descriptor, static_cast<off_t>(bytes.size())) != 0) return errno;
  if (fsync(descriptor) != 0 && errno != EINVAL) return errno;
  return 0;
}

std::optional<std::string> readWhole(int descriptor, off_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t part = pread(descriptor, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) return std::nullopt;
    got += static_cast<std::size_t>(part);
  }
  return bytes;
}

}  // namespace

Replacement::Replacement(WalkedPath&& target, uid_t user, gid_t group) : target_(std::move(target)) {
  struct stat directory {};
  if (fstatat(target_.at(), ".", &directory, 0) != 0) throwFault(openFault(errno), errno);
  directoryIdentity_ = {directory.st_dev, directory.st_ino, ""};
  targetOwner_ = target_.exists ? target_.info.st_uid : user;
  // In a sticky directory only the owner of a file (or of the directory) may remove a name of it.
  mayRemoveLinks_ = (directory.st_mode & S_ISVTX) == 0 || user == 0 || targetOwner_ == user || directory.st_uid == user;
  createNewFile(user, group);
}

Replacement::~Replacement() { discard(); }

FileIdentity Replacement::identity() const {
  if (target_.exists) return {target_.info.st_dev, target_.info.st_ino, ""};
  return {directoryIdentity_.device, directoryIdentity_.inode, target_.name};
}

void Replacement::createNewFile(uid_t user, gid_t group) {
  for (unsigned attempt = 0;; ++attempt) {
    std::string name = temporaryName(target_.name, attempt);
    std::string path = joinPath(target_.shownDirectory, name);
    // Registered first, so that no moment passes in which the file exists and an interruption
    // would leave it behind.
    registerTemporary(path.c_str());
    int created = openat(target_.at(), name.c_str(), kNewFileFlags, kPrivateMode);
    if (created >= 0) {
      file_.reset(created);
      newName_ = std::move(name);
      newPath_ = std::move(path);
      break;
    }
    int error = errno;
    forgetTemporary(path.c_str());
    if (error == EEXIST && attempt < kMostAttempts) continue;
    if ((error == EACCES || error == EPERM) && target_.exists) {
      openInPlace(error);
      return;
    }
    throwFault(openFault(error), error);
  }
  try {
    takeTargetsAttributes(user, group);
  } catch (const FileFault&) {
    discard();
    throw;
  }
}

void Replacement::takeTargetsAttributes(uid_t user, gid_t group) {
  mode_t mode = 0;
  if (!target_.exists) {
    mode = kNewFileMode & ~currentUmask();
  } else {
    const struct stat& old = target_.info;
    mode = old.st_mode & kPermissionBits;
    if (old.st_uid != user || old.st_gid != group) {
      // Only root may give a file away; any user may give it a group of their own.
      uid_t owner = user == 0 ? old.st_uid : static_cast<uid_t>(-1);
      if (fchown(file_.get(), owner, old.st_gid) != 0 && errno != EPERM && errno != EINVAL) {
        throwFault(attributeFault(errno), errno, "cannot give the new file the owner of the file it replaces");
      }
    }
  }
  if (fchmod(file_.get(), mode) != 0) {
    throwFault(attributeFault(errno), errno, "cannot give the new file the permission bits of the file it replaces");
  }
}

void Replacement::openInPlace(int refusal) {
  const int flags = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  int opened = openat(target_.at(), target_.name.c_str(), O_RDWR | flags);
  bool readable = opened >= 0;
  if (opened < 0 && (errno == EACCES || errno == EPERM))
    opened = openat(target_.at(), target_.name.c_str(), O_WRONLY | flags);
  if (opened < 0) throwFault(openFault(refusal), refusal);
  file_.reset(opened);
  struct stat now {};
  if (fstat(opened, &now) != 0 || now.st_dev != target_.info.st_dev || now.st_ino != target_.info.st_ino) {
    // The target was swapped for another file since it was checked.
    throwFault(FaultKind::accessRefused, refusal);
  }
  inPlace_ = true;
  if (readable && now.st_size <= kLargestKeptContents) previous_ = readWhole(opened, now.st_size);
}

void Replacement::write(const char* bytes, std::size_t n) {
  if (inPlace_) {
    contents_.append(bytes, n);
    return;
  }
  if (int error = writeAll(file_.get(), bytes, n, -1)) throwFault(transferFault(error), error);
}

std::uint64_t Replacement::size() {
  if (inPlace_) return contents_.size();
  struct stat info {};
  if (fstat(file_.get(), &info) != 0) throwFault(transferFault(errno), errno);
  return static_cast<std::uint64_t>(info.st_size);
}

void Replacement::flush() {
  if (inPlace_ || !file_.valid()) return;
  int descriptor = file_.release();
  int syncError = (fsync(descriptor) != 0 && errno != EINVAL && errno != EROFS) ? errno : 0;
  int closeError = (::close(descriptor) != 0 && errno != EINTR) ? errno : 0;
  if (syncError != 0) throwFault(transferFault(syncError), syncError);
  if (closeError != 0) throwFault(transferFault(closeError), closeError);
}

bool Replacement::prepareUndo() {
  if (inPlace_) return previous_.has_value();
  // A link that could not be removed afterwards would stay beside the bulletin for good.
  if (!mayRemoveLinks_) return false;
  // The new file's own name and a hexadecimal digit or more: of the same pattern, so that a
  // link that a killed run leaves is removed by the next run.
  for (unsigned attempt = 0; attempt < kMostAttempts; ++attempt) {
    char digits[16];
    std::string name;
    name.reserve(newName_.size() + sizeof digits);
    name.append(newName_).append(digits, std::to_chars(digits, digits + sizeof digits, attempt, 16).ptr);
    if (linkat(target_.at(), target_.name.c_str(), target_.at(), name.c_str(), 0) == 0) {
      oldLink_ = std::move(name);
      return true;
    }
    if (errno == ENOENT) {
      targetWasMissing_ = true;
      return true;
    }
    if (errno != EEXIST) return false;  // a file system without links, say
  }
  return false;
}

void Replacement::apply() {
  applied_ = true;
  if (inPlace_) {
    if (int error = rewrite(file_.get(), contents_)) throwFault(transferFault(error), error);
    return;
  }
  if (renameat(target_.at(), newName_.c_str(), target_.at(), target_.name.c_str()) != 0) {
    applied_ = false;
    throwFault(openFault(errno), errno);
  }
}

void Replacement::undo() noexcept {
  if (!applied_) return;
  applied_ = false;
  if (inPlace_) {
    if (previous_) rewrite(file_.get(), *previous_);
  } else if (!oldLink_.empty()) {
    if (renameat(target_.at(), oldLink_.c_str(), target_.at(), target_.name.c_str()) == 0) oldLink_.clear();
  } else if (targetWasMissing_) {
    unlinkat(target_.at(), target_.name.c_str(), 0);
  }
}

void Replacement::settle() noexcept {
  if (!oldLink_.empty()) unlinkat(target_.at(), oldLink_.c_str(), 0);
  oldLink_.clear();
  if (!newPath_.empty()) forgetTemporary(newPath_.c_str());
  file_.reset();
  settled_ = true;
}

void Replacement::discard() noexcept {
  if (settled_) return;
  settled_ = true;
  file_.reset();
  if (!oldLink_.empty()) unlinkat(target_.at(), oldLink_.c_str(), 0);
  if (!newName_.empty()) {
    unlinkat(target_.at(), newName_.c_str(), 0);
    forgetTemporary(newPath_.c_str());
  }
}

}  // namespace quillmar
