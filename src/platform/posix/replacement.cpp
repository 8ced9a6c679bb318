// SPDX-License-Identifier: ISC
// replacement.cpp -- new files beside the bulletins, backup links, renames and rewrites in place
#include "platform/posix/replacement.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/path.h"
#include "platform/posix/clock.h"
#include "platform/posix/commit_lock.h"
#include "platform/posix/holders.h"
#include "platform/posix/interruptions.h"
#include "platform/temporaries.h"

namespace quillmar {

namespace {

constexpr mode_t kPrivateMode = 0600;  // until the new file has its final owner and bits
constexpr unsigned kMostAttempts = 100;
// A rewrite in place keeps the old contents to put back only up to this size: a bulletin is
// far smaller.
constexpr off_t kLargestKeptContents = 1 << 20;

constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// Marks a new file as a live run's: an exclusive flock(2) that lasts while its descriptor is
// open, which every run sharing the directory can see (on one machine, in any process
// namespace, and across machines where the file system shares locks, as NFS does). A run
// that sweeps what ended runs left may have taken the file for one and removed it in the
// moment before the mark, which its count of links then tells; answers whether it is marked
// and still there. A file system that keeps no such locks marks nothing.
bool markAsLive(int file) {
  while (flock(file, LOCK_EX) != 0) {
    if (errno != EINTR) return true;
  }
  struct stat info {};
  return fstat(file, &info) != 0 || info.st_nlink > 0;
}

// Whether a refused change of owner or permission bits says that the file system keeps none
// (FAT through FUSE, say), which is no failure: every file there has the same.
bool keepsNoAttributes(int error) {
#if ENOTSUP != EOPNOTSUPP
  if (error == ENOTSUP) return true;
#endif
  return error == ENOSYS || error == EOPNOTSUPP;
}

// Makes the file hold exactly the bytes and syncs it; the error number of the failure, or 0.
int rewrite(int descriptor, const std::string& bytes) {
  if (int error = writeWhole(descriptor, bytes, 0)) return error;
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

// The status of the directory (its device, number, mode and owner), and whether the file system
// reports its append-only or immutable flag, which would keep whatever is made in it for good;
// 0 or the error number. Only Linux's statx tells the flags; elsewhere a plain status, and the
// directory's refusal of the new file decides.
int statDirectory(int directory, struct stat& info, bool& keepsEntries) {
#if defined(__linux__) && defined(STATX_ATTR_APPEND)
  struct statx extended {};
  const unsigned wanted = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO;
  if (statx(directory, ".", 0, wanted, &extended) != 0) return errno;
  info.st_dev = makedev(extended.stx_dev_major, extended.stx_dev_minor);
  info.st_ino = extended.stx_ino;
  info.st_mode = extended.stx_mode;
  info.st_uid = extended.stx_uid;
  info.st_gid = extended.stx_gid;
  const std::uint64_t keeping = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  keepsEntries = (extended.stx_attributes & extended.stx_attributes_mask & keeping) != 0;
#else
  if (fstatat(directory, ".", &info, 0) != 0) return errno;
  keepsEntries = false;
#endif
  return 0;
}

}  // namespace

PosixReplacement::PosixReplacement(WalkedPath&& target, uid_t user, gid_t group, pid_t process)
    : target_(std::move(target)), user_(user), process_(process) {
  path_ = target_.shown();
  try {
    setUp(group);
  } catch (FileFault& fault) {
    if (fault.path.empty()) fault.path = path_;
    throw;
  }
}

// The directory's status, the target's, and the new file or the rewrite in place.
void PosixReplacement::setUp(gid_t group) {
  struct stat directory {};
  bool keepsEntries = false;
  if (int error = statDirectory(target_.at(), directory, keepsEntries)) throwFault(openFault(error), error);
  directory_.record(identityOf(directory, ""), shownDirectory());
  directoryStatus_ = directory;
  targetOwner_ = target_.exists ? target_.info.st_uid : user_;
  identity_ = targetIdentity();
  targetName_ = target_.name;
  // In a sticky directory only the owner of a file (or of the directory) may remove a name of it.
  mayRemoveLinks_ =
      (directory.st_mode & S_ISVTX) == 0 || user_ == 0 || targetOwner_ == user_ || directory.st_uid == user_;
  if (!keepsEntries) {
    createNewFile(group);
  } else if (target_.exists) {
    openInPlace(EPERM);
  } else {
    throwFault(FaultKind::accessRefused, EPERM,
               "the directory is append-only or immutable, so that no file made in it could be removed again");
  }
}

PosixReplacement::~PosixReplacement() { discard(); }

FileIdentity PosixReplacement::targetIdentity() const {
  if (target_.exists) return identityOf(target_.info, "");
  return {directory_.identity().volume, directory_.identity().file, target_.name};
}

void PosixReplacement::createNewFile(gid_t group) {
  // The first free slot, or once every slot is taken a name of this process's own.
  for (unsigned attempt = 0;; ++attempt) {
    const bool slot = attempt < kTemporarySlots;
    std::string name = slot ? slotName(target_.name, attempt)
                            : temporaryName(target_.name, static_cast<unsigned long>(process_),
                                            static_cast<std::uint32_t>(systemRealTime().tv_nsec), attempt);
    // Registered first, so that no moment passes in which the file exists and an interruption
    // would leave it behind.
    registerTemporary(target_.at(), name.c_str());
    int created = openat(target_.at(), name.c_str(), kNewFileFlags, kPrivateMode);
    if (created >= 0 && markAsLive(created)) {
      file_.reset(created);
      newName_ = std::move(name);
      inSlot_ = slot;
      if (attempt > 0) noteSlotTaken(std::min(attempt, kTemporarySlots));
      break;
    }
    if (created >= 0) {
      // Another run took it for an ended run's and removed it before it was marked.
      ::close(created);
      forgetTemporary(target_.at(), name.c_str());
      continue;
    }
    int error = errno;
    forgetTemporary(target_.at(), name.c_str());
    if (error == EEXIST && attempt < kTemporarySlots + kMostAttempts) continue;
    if ((error == EACCES || error == EPERM) && target_.exists) {
      openInPlace(error);
      return;
    }
    throwFault(openFault(error), error);
  }
  try {
    takeTargetsAttributes(group);
  } catch (FileFault& fault) {
    discard();
    // This replacement will never exist to be asked what it left behind.
    for (const std::string& left : leftBehind()) fault.reason += "; " + left;
    throw;
  }
}

BulletinOwnership PosixReplacement::ownership() const {
  return {target_.exists ? &target_.info : nullptr, directoryStatus_, user_, target_.exists ? 0 : currentUmask()};
}

void PosixReplacement::takeTargetsAttributes(gid_t group) {
  const FileAttributes attributes = newBulletinAttributes(ownership(), group);
  if (attributes.changesOwner() && fchown(file_.get(), attributes.owner, attributes.group) != 0) {
    const int error = errno;
    if (error != EPERM && error != EINVAL && !keepsNoAttributes(error)) {
      throwFault(attributeFault(error), error, "cannot give the new file the owner of the file it replaces");
    }
    // Refused where root is not root for this file system (NFS with root squashed, a user
    // namespace) or the group is not the user's: the new bulletin keeps the run's owner.
    if (!keepsNoAttributes(error)) {
      noteOwnerShortfall(error, attributes.owner == static_cast<uid_t>(-1) ? user_ : attributes.owner,
                         attributes.group);
    }
  }
  if (fchmod(file_.get(), attributes.mode) != 0 && !keepsNoAttributes(errno)) {
    throwFault(attributeFault(errno), errno, "cannot give the new file the permission bits of the file it replaces");
  }
}

void PosixReplacement::noteSlotTaken(unsigned slot) const noexcept {
  Descriptor lockFile(openat(target_.at(), kLockFileName, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (lockFile.valid()) quillmar::noteSlotTaken(lockFile.get(), slot);
}

void PosixReplacement::noteOwnerShortfall(int error, uid_t wantedOwner, gid_t wantedGroup) noexcept {
  try {
    struct stat got {};
    if (fstat(file_.get(), &got) != 0) return;
    const char* whose = target_.exists ? "the one it replaces" : "its directory";
    noteShortfall("the new bulletin could not be given the owner of " + std::string(whose) + ": " +
                  std::string(std::strerror(error)) + "; it belongs to " + ownerName(got.st_uid, got.st_gid) +
                  ", not to " + ownerName(wantedOwner, wantedGroup));
  } catch (...) {
    // Out of memory: the shortfall goes unsaid.
  }
}

void PosixReplacement::openInPlace(int refusal) {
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
  // Whoever may write the directory could have put a link to any file of this user's there,
  // which a rewrite in place would write through.
  if (now.st_nlink > 1) throwFault(FaultKind::accessRefused, 0, "more than one hard link leads to the file");
  inPlace_ = true;
  if (readable && now.st_size <= kLargestKeptContents) previous_ = readWhole(opened, now.st_size);
}

void PosixReplacement::shareLockFile(int lockFile, const struct stat* found) const noexcept {
  quillmar::shareLockFile(lockFile, ownership(), found);
}

void PosixReplacement::write(const char* bytes, std::size_t n) {
  if (inPlace_) {
    contents_.append(bytes, n);
    return;
  }
  if (int error = writeWhole(file_.get(), {bytes, n})) throwFault(transferFault(error), error);
}

std::uint64_t PosixReplacement::size() {
  if (inPlace_) return contents_.size();
  struct stat info {};
  if (fstat(file_.get(), &info) != 0) throwFault(transferFault(errno), errno);
  return static_cast<std::uint64_t>(info.st_size);
}

void PosixReplacement::flush() {
  if (inPlace_ || synced_ || !file_.valid()) return;
  if (fsync(file_.get()) != 0 && errno != EINVAL && errno != EROFS) throwFault(transferFault(errno), errno);
  synced_ = true;
}

bool PosixReplacement::keepBackup() {
  if (inPlace_) return previous_.has_value();
  // A link that could not be removed afterwards would stay beside the bulletin for good.
  if (!mayRemoveLinks_) return false;
  // The new file's own name and a hexadecimal digit or more: of the same pattern, so that a
  // link that a killed run leaves is removed by the next run.
  for (unsigned attempt = 0; attempt < kMostAttempts; ++attempt) {
    std::string name = backupName(newName_, attempt);
    int error = linkTargetAs(name);
    // The sweep leaves the first backup name of this run's slot to this step (see
    // leavesBackupToCommit): one that an ended run left there is removed as the sweep would, and
    // the name taken again.
    if (error == EEXIST && attempt == 0 && leavesBackupToCommit() && removeLeftBackup(name)) error = linkTargetAs(name);
    if (error == 0) {
      oldLink_ = std::move(name);
      return true;
    }
    if (error == ENOENT) {
      targetWasMissing_ = true;
      return true;
    }
    if (error != EEXIST) return false;  // a file system without links, say
  }
  return false;
}

int PosixReplacement::linkTargetAs(const std::string& name) const {
  return linkat(target_.at(), target_.name.c_str(), target_.at(), name.c_str(), 0) == 0 ? 0 : errno;
}

void PosixReplacement::replace() {
  applied_ = true;
  if (inPlace_) {
    if (int error = rewrite(file_.get(), contents_)) throwFault(transferFault(error), error);
    return;
  }
  if (renameat(target_.at(), newName_.c_str(), target_.at(), target_.name.c_str()) != 0) {
    applied_ = false;
    throwFault(openFault(errno), errno);
  }
  // The new file now bears the target's name: there is no temporary left to remove. It stays
  // open until the commit ends, so that no system call stands between the renames.
  forgetTemporary(target_.at(), newName_.c_str());
  newName_.clear();
}

bool PosixReplacement::restoreBackup() noexcept {
  if (!applied_) return true;
  bool restored = false;
  if (inPlace_) {
    restored = previous_ && rewrite(file_.get(), *previous_) == 0;
  } else if (!oldLink_.empty()) {
    restored = renameat(target_.at(), oldLink_.c_str(), target_.at(), target_.name.c_str()) == 0;
    if (restored) oldLink_.clear();
  } else if (targetWasMissing_) {
    restored = unlinkat(target_.at(), target_.name.c_str(), 0) == 0 || errno == ENOENT;
  }
  applied_ = !restored;
  // The only copy of what the target held is the backup, which stays for the administrator.
  if (!restored) keptBackup_ = oldLink_.empty() ? "" : joinPath(target_.shownDirectory, oldLink_);
  if (!restored) oldLink_.clear();
  return restored;
}

void PosixReplacement::remove(const std::string& name) noexcept {
  if (unlinkat(target_.at(), name.c_str(), 0) == 0 || errno == ENOENT) return;
  int error = errno;
  try {
    noteLeftBehind(joinPath(target_.shownDirectory, name), std::strerror(error));
  } catch (...) {
    // Out of memory: the file stays unnamed, and a later run removes it when it can.
  }
}

void PosixReplacement::dropBackup() noexcept {
  if (!oldLink_.empty()) remove(oldLink_);
  oldLink_.clear();
  file_.reset();
  settled_ = true;
}

void PosixReplacement::discard() noexcept {
  if (settled_) return;
  settled_ = true;
  file_.reset();
  if (!oldLink_.empty()) remove(oldLink_);
  if (!newName_.empty()) {
    remove(newName_);
    forgetTemporary(target_.at(), newName_.c_str());
  }
}

namespace {

// Whether the entry is a regular file that this user (uid) may remove as a left-over: one of
// its own, or when the user is root one of the target's owner; its status is answered.
bool isRemovable(int directory, const char* name, uid_t owner, uid_t user, struct stat& info) {
  if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return false;
  return info.st_uid == user || (user == 0 && info.st_uid == owner);
}

// Removes the new file named when it is no live run's: its mark can be taken (see markAsLive),
// and it is still the file whose status was read. The mark is held until the file is gone, so
// that a run that makes a file of the same name meanwhile finds it removed (see markAsLive).
// Opened for writing, which a file system that takes flock for an fcntl lock (NFS) needs for
// an exclusive one.
void removeIfUnmarked(int directory, const char* name, const struct stat& named) {
  Descriptor file(openat(directory, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid() || flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
  struct stat info {};
  if (fstat(file.get(), &info) != 0 || info.st_dev != named.st_dev || info.st_ino != named.st_ino) return;
  unlinkat(directory, name, 0);
}

}  // namespace

bool PosixReplacement::removeLeftBackup(const std::string& name) const noexcept {
  struct stat named {};
  return isRemovable(target_.at(), name.c_str(), targetOwner_, user_, named) &&
         unlinkat(target_.at(), name.c_str(), 0) == 0;
}

void PosixReplacement::removeIfAbandoned(std::string_view name, TemporaryOwner owner) noexcept {
  // This run's own new files are marked by it, as a file system that takes flock for an fcntl
  // lock of the process (NFS) would not tell.
  if (name == newName_ || owner.process == static_cast<unsigned long>(process_)) return;
  try {
    // The commit links its backup under that name next and meets a left-over there itself.
    if (owner.backup && leavesBackupToCommit() && isBackupName(name, newName_, 0)) return;
    const std::string entry(name);
    struct stat named {};
    if (!isRemovable(target_.at(), entry.c_str(), targetOwner_, user_, named)) return;
    // A backup is named only under the commit lock, when no run is in its commit.
    if (owner.backup) {
      unlinkat(target_.at(), entry.c_str(), 0);
    } else {
      removeIfUnmarked(target_.at(), entry.c_str(), named);
    }
  } catch (...) {
    // Out of memory: the left-over temporary waits for a later run.
  }
}

LockAttempt PosixReplacementDirectory::tryLock() {
  if (!lockFile_.valid()) lockFile_ = openLockFile(replacement_);
  return tryFlock(lockFile_.get(), replacement_);
}

void PosixReplacementDirectory::unlock() noexcept { lockFile_.reset(); }

FileFault PosixReplacementDirectory::lockHeldFault(long holder) { return commitLockHeld(holder); }

void PosixReplacementDirectory::forEachName(std::span<const std::string_view> targets, bool backups,
                                            const std::function<void(std::string_view)>& visit) noexcept {
  const int directory = replacement_.directoryDescriptor();
  const std::size_t slots = slotsTaken(directory);
  if (slots == 0 || slots > kTemporarySlots) {
    if (!replacement_.directoryReadable()) return;
    forEachEntry(directory, [&](const char* name) { visit(name); });
    // Read whole under the commit lock: from now on the lock file counts the slots.
    if (slots == 0 && lockFile_.valid()) noteSlotTaken(lockFile_.get(), 0);
    return;
  }
  try {
    for (std::string_view target : targets) {
      for (unsigned slot = 0; slot < slots; ++slot) {
        const std::string name = slotName(target, slot);
        visit(name);
        if (backups) visit(backupName(name, 0));
      }
    }
  } catch (...) {
    // Out of memory: the left-over temporaries wait for a later run.
  }
}

// A file system that cannot sync a directory answers EINVAL.
void PosixReplacementDirectory::flush() {
  if (!replacement_.directoryReadable()) return;
  if (fsync(replacement_.directoryDescriptor()) != 0 && errno != EINVAL) {
    throw withPath(systemFault(transferFault(errno), errno), replacement_.shownDirectory());
  }
}

}  // namespace quillmar
