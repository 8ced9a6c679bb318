// SPDX-License-Identifier: ISC
// replacement.cpp -- new files beside the bulletins, backup links, renames and directory locks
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
#include "platform/posix/holders.h"
#include "platform/posix/interruptions.h"

namespace quillmar {

namespace {

constexpr mode_t kNewFileMode = 0666;     // less the umask, as for any new file
constexpr mode_t kPrivateMode = 0600;     // until the new file has its final owner and bits
constexpr mode_t kPermissionBits = 0777;  // set-user-ID, set-group-ID and sticky are not carried over
constexpr unsigned kMostAttempts = 100;
// The longest part of a target's name that its temporaries carry: with the dot before it and
// the process, the clock's digits, the attempt and a backup's attempt after it, the longest
// temporary keeps within the 255 bytes that a name may have on the usual file systems.
constexpr std::size_t kLongestStem = 255 - (1 + 1 + 10 + 1 + 8 + 2 + 2);
// A rewrite in place keeps the old contents to put back only up to this size: a bulletin is
// far smaller.
constexpr off_t kLargestKeptContents = 1 << 20;

constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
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
// 0 or the error number.
int statDirectory(int directory, struct stat& info, bool& keepsEntries) {
#if defined(__linux__) && defined(STATX_ATTR_APPEND)
  struct statx extended {};
  if (statx(directory, ".", 0, STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO, &extended) != 0) return errno;
  info.st_dev = makedev(extended.stx_dev_major, extended.stx_dev_minor);
  info.st_ino = extended.stx_ino;
  info.st_mode = extended.stx_mode;
  info.st_uid = extended.stx_uid;
  const std::uint64_t keeping = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  keepsEntries = (extended.stx_attributes & extended.stx_attributes_mask & keeping) != 0;
#else
  if (fstatat(directory, ".", &info, 0) != 0) return errno;
  keepsEntries = false;
#endif
  return 0;
}

}  // namespace

Replacement::Replacement(WalkedPath&& target, uid_t user, gid_t group) : target_(std::move(target)) {
  struct stat directory {};
  bool keepsEntries = false;
  if (int error = statDirectory(target_.at(), directory, keepsEntries)) throwFault(openFault(error), error);
  directoryIdentity_ = identityOf(directory, "");
  targetOwner_ = target_.exists ? target_.info.st_uid : user;
  // In a sticky directory only the owner of a file (or of the directory) may remove a name of it.
  mayRemoveLinks_ = (directory.st_mode & S_ISVTX) == 0 || user == 0 || targetOwner_ == user || directory.st_uid == user;
  if (!keepsEntries) {
    createNewFile(user, group);
  } else if (target_.exists) {
    openInPlace(EPERM);
  } else {
    throwFault(FaultKind::accessRefused, EPERM,
               "the directory is append-only or immutable, so that no file made in it could be removed again");
  }
}

Replacement::~Replacement() { discard(); }

FileIdentity Replacement::identity() const {
  if (target_.exists) return identityOf(target_.info, "");
  return {directoryIdentity_.volume, directoryIdentity_.file, target_.name};
}

void Replacement::createNewFile(uid_t user, gid_t group) {
  for (unsigned attempt = 0;; ++attempt) {
    std::string name = temporaryName(target_.name, attempt);
    // Registered first, so that no moment passes in which the file exists and an interruption
    // would leave it behind.
    registerTemporary(target_.at(), name.c_str());
    int created = openat(target_.at(), name.c_str(), kNewFileFlags, kPrivateMode);
    if (created >= 0) {
      file_.reset(created);
      newName_ = std::move(name);
      break;
    }
    int error = errno;
    forgetTemporary(target_.at(), name.c_str());
    if (error == EEXIST && attempt < kMostAttempts) continue;
    if ((error == EACCES || error == EPERM) && target_.exists) {
      openInPlace(error);
      return;
    }
    throwFault(openFault(error), error);
  }
  try {
    takeTargetsAttributes(user, group);
  } catch (FileFault& fault) {
    discard();
    // This replacement will never exist to be asked what it left behind.
    for (const std::string& left : leftBehind_) fault.reason += "; " + left;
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
      if (fchown(file_.get(), owner, old.st_gid) != 0 && errno != EPERM && errno != EINVAL &&
          !keepsNoAttributes(errno)) {
        throwFault(attributeFault(errno), errno, "cannot give the new file the owner of the file it replaces");
      }
    }
  }
  if (fchmod(file_.get(), mode) != 0 && !keepsNoAttributes(errno)) {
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
  // Whoever may write the directory could have put a link to any file of this user's there,
  // which a rewrite in place would write through.
  if (now.st_nlink > 1) throwFault(FaultKind::accessRefused, 0, "more than one hard link leads to the file");
  inPlace_ = true;
  if (readable && now.st_size <= kLargestKeptContents) previous_ = readWhole(opened, now.st_size);
}

void Replacement::shareLockFile(int lockFile, uid_t user) const noexcept {
  const struct stat& old = target_.info;
  mode_t writeBits = target_.exists ? old.st_mode & 0222 : kNewFileMode & ~currentUmask() & 0222;
  gid_t group = target_.exists ? old.st_gid : static_cast<gid_t>(-1);
  uid_t owner = user == 0 && target_.exists ? old.st_uid : static_cast<uid_t>(-1);
  if (owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) fchown(lockFile, owner, group);
  fchmod(lockFile, writeBits | S_IWUSR);
}

void Replacement::write(const char* bytes, std::size_t n) {
  if (inPlace_) {
    contents_.append(bytes, n);
    return;
  }
  if (int error = writeWhole(file_.get(), {bytes, n})) throwFault(transferFault(error), error);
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

bool Replacement::keepBackup() {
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

void Replacement::replace() {
  applied_ = true;
  if (inPlace_) {
    if (int error = rewrite(file_.get(), contents_)) throwFault(transferFault(error), error);
    return;
  }
  if (renameat(target_.at(), newName_.c_str(), target_.at(), target_.name.c_str()) != 0) {
    applied_ = false;
    throwFault(openFault(errno), errno);
  }
  // The new file now bears the target's name: there is no temporary left to remove.
  forgetTemporary(target_.at(), newName_.c_str());
  newName_.clear();
}

bool Replacement::restoreBackup() noexcept {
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

void Replacement::remove(const std::string& name) noexcept {
  if (unlinkat(target_.at(), name.c_str(), 0) == 0 || errno == ENOENT) return;
  int error = errno;
  try {
    leftBehind_.push_back(joinPath(target_.shownDirectory, name) + ": cannot be removed: " + std::strerror(error));
  } catch (...) {
    // Out of memory: the file stays unnamed, and a later run removes it when it can.
  }
}

void Replacement::dropBackup() noexcept {
  if (!oldLink_.empty()) remove(oldLink_);
  oldLink_.clear();
  file_.reset();
  settled_ = true;
}

void Replacement::discard() noexcept {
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

bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

bool isLowerHexDigit(char byte) { return isDigit(byte) || (byte >= 'a' && byte <= 'f'); }

bool allDigits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isDigit); }

bool allLowerHexDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isLowerHexDigit);
}

// Whether the process is gone for good: kill(2) with no signal fails with ESRCH only then (a
// process of another user answers EPERM).
bool processIsGone(pid_t process) { return kill(process, 0) != 0 && errno == ESRCH; }

bool isRemovable(int directory, const char* name, uid_t owner, uid_t user) {
  struct stat info {};
  if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return false;
  return info.st_uid == user || (user == 0 && info.st_uid == owner);
}

}  // namespace

std::string_view temporaryStem(std::string_view targetName) { return targetName.substr(0, kLongestStem); }

std::string temporaryName(std::string_view targetName, unsigned attempt) {
  const std::string_view stem = temporaryStem(targetName);
  timespec now = systemRealTime();
  // ".PID.NANOSECONDS" and the attempt, the numbers at most 20 digits each.
  char suffix[64];
  char* end = suffix;
  char* const last = suffix + sizeof suffix;
  *end++ = '.';
  end = std::to_chars(end, last - 40, static_cast<long>(getpid())).ptr;
  *end++ = '.';
  end = std::to_chars(end, last - 20, static_cast<unsigned long>(now.tv_nsec), 16).ptr;
  end = std::to_chars(end, last, attempt, 16).ptr;
  std::string name;
  name.reserve(1 + stem.size() + static_cast<std::size_t>(end - suffix));
  return name.append(1, '.').append(stem).append(suffix, end);
}

pid_t temporaryOwnerProcess(std::string_view name, std::string_view targetName) {
  const std::string_view stem = temporaryStem(targetName);
  if (name.size() < stem.size() + 5 || name[0] != '.' || name.substr(1, stem.size()) != stem ||
      name[stem.size() + 1] != '.') {
    return 0;
  }
  std::string_view rest = name.substr(stem.size() + 2);
  std::size_t dot = rest.find('.');
  if (dot > 9 || !allDigits(rest.substr(0, dot))) return 0;  // no dot at all is npos
  if (!allLowerHexDigits(rest.substr(dot + 1))) return 0;
  long process = 0;
  for (char digit : rest.substr(0, dot)) process = process * 10 + (digit - '0');
  return process > 0 && process <= INT_MAX ? static_cast<pid_t>(process) : 0;
}

namespace {

// A target whose left-over temporaries are to be removed: its name in the directory and, for
// a run as root, the user whose temporaries may be removed beside that of root.
struct TemporaryTarget {
  std::string name;
  uid_t owner;
};

void removeStaleTemporariesIn(int directory, const std::vector<TemporaryTarget>& targets, uid_t user) noexcept {
  const pid_t self = getpid();
  forEachEntry(directory, [&](const char* name) {
    if (name[0] != '.' || name[1] == '\0' || (name[1] == '.' && name[2] == '\0')) return;  // nor . nor ..
    for (const TemporaryTarget& target : targets) {
      pid_t process = temporaryOwnerProcess(name, target.name);
      if (process == 0 || process == self || !processIsGone(process)) continue;
      if (isRemovable(directory, name, target.owner, user)) unlinkat(directory, name, 0);
      return;
    }
  });
}

}  // namespace

std::vector<const Replacement*> distinctDirectories(const std::vector<Replacement*>& replacements, bool readableOnly) {
  std::vector<const Replacement*> directories;
  for (const Replacement* replacement : replacements) {
    if (readableOnly && !replacement->directoryReadable()) continue;
    bool known = std::any_of(directories.begin(), directories.end(), [&](const Replacement* other) {
      return other->directoryIdentity() == replacement->directoryIdentity();
    });
    if (!known) directories.push_back(replacement);
  }
  std::sort(directories.begin(), directories.end(),
            [](const Replacement* a, const Replacement* b) { return a->directoryIdentity() < b->directoryIdentity(); });
  return directories;
}

void removeStaleTemporaries(const std::vector<Replacement*>& replacements, uid_t user) noexcept {
  try {
    // Each directory is listed once, for the temporaries of all its targets.
    for (const Replacement* directory : distinctDirectories(replacements)) {
      std::vector<TemporaryTarget> targets;
      for (const Replacement* beside : replacements) {
        if (beside->directoryIdentity() == directory->directoryIdentity()) {
          targets.push_back({beside->targetName(), beside->targetOwner()});
        }
      }
      removeStaleTemporariesIn(directory->directory(), targets, user);
    }
  } catch (...) {
    // Out of memory: the left-over temporaries wait for a later run.
  }
}

namespace {

FileFault withPath(FileFault fault, std::string path) {
  fault.path = std::move(path);
  return fault;
}

}  // namespace

// Syncs each directory, so that the renames in it reach the medium; a file system that cannot
// sync a directory answers EINVAL.
void syncDirectories(const std::vector<const Replacement*>& directories) {
  for (const Replacement* replacement : directories) {
    if (fsync(replacement->directory()) != 0 && errno != EINVAL) {
      throw withPath(systemFault(transferFault(errno), errno), replacement->shownDirectory());
    }
  }
}

namespace {

// Another run holds the lock for its own commit, a few milliseconds; one process that holds it
// longer is stuck or hostile. Many runs at once on a loaded machine hand the lock on from one
// to the next, each briefly: the wait goes on while they do, up to a limit of its own.
constexpr double kLockPatienceSeconds = 3.0;
constexpr double kLongestLockWaitSeconds = 30.0;
constexpr long kFirstLockPauseNanoseconds = 1'000'000;
constexpr long kLongestLockPauseNanoseconds = 50'000'000;

// The process that holds the lock, where the system says (nothing otherwise).
std::optional<pid_t> holderOf(int lockFile) {
  struct stat info {};
  if (fstat(lockFile, &info) != 0) return std::nullopt;
  return lockHolder(lockFile, info);
}

[[noreturn]] void refuseHeld(std::optional<pid_t> holder) {
  throw systemFault(FaultKind::lockConflict, EWOULDBLOCK, holder ? static_cast<long>(*holder) : 0,
                    "another run holds the lock of the bulletin directory");
}

// What one try at a lock found: it is taken (or there is nothing to take it against), or
// another run holds it.
enum class LockTry { done, held };

// Tries the lock until it is done, waiting while other runs hold it: one holder for the
// patience a commit deserves, all of them together up to the longest wait.
template <class TryLock, class HolderNow>
void waitForLock(TryLock tryLock, HolderNow holderNow) {
  if (tryLock() == LockTry::done) return;
  double start = systemMonotonicSeconds();
  double holderSince = start;
  std::optional<pid_t> holder = holderNow();
  long pause = kFirstLockPauseNanoseconds;
  for (;;) {
    timespec interval{0, pause};
    nanosleep(&interval, nullptr);
    pause = std::min(pause * 2, kLongestLockPauseNanoseconds);
    if (tryLock() == LockTry::done) return;
    double now = systemMonotonicSeconds();
    std::optional<pid_t> current = holderNow();
    if (current != holder) {
      holder = current;
      holderSince = now;
    }
    if (now - holderSince >= kLockPatienceSeconds || now - start >= kLongestLockWaitSeconds) refuseHeld(holder);
  }
}

// The flock of a lock file; a file system that keeps no such locks takes none.
void lockFile(int file) {
  waitForLock(
      [&] {
        while (flock(file, LOCK_EX | LOCK_NB) != 0) {
          if (errno == EWOULDBLOCK) return LockTry::held;
          if (errno != EINTR) break;
        }
        return LockTry::done;
      },
      [&] { return holderOf(file); });
}

// A write lock over the whole of a bulletin rewritten in place, for a directory without a lock
// file. Only a descriptor open for writing can take one, so only another writer's run can hold
// it: a reader's read lock is no commit, and is not waited for.
void lockForRewrite(int file) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  waitForLock(
      [&] {
        struct flock wanted = whole;
        if (fcntl(file, F_SETLK, &wanted) == 0 || (errno != EACCES && errno != EAGAIN)) return LockTry::done;
        struct flock probe = whole;
        bool reader = fcntl(file, F_GETLK, &probe) == 0 && probe.l_type != F_WRLCK;
        return reader ? LockTry::done : LockTry::held;
      },
      [&]() -> std::optional<pid_t> {
        struct flock probe = whole;
        if (fcntl(file, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return std::nullopt;
        return probe.l_pid;
      });
}

constexpr int kLockFileFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The lock file of the replacement's directory, opened for writing and made when there is none
// yet; nothing where none can be opened or made, or where the one there is no regular file of
// a single name that belongs to this user, root or the bulletin's owner.
Descriptor openLockFile(const Replacement& model, uid_t user) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Descriptor file(openat(model.directory(), kLockFileName, kLockFileFlags));
    if (!file.valid() && errno == ENOENT) {
      file.reset(openat(model.directory(), kLockFileName, kLockFileFlags | O_CREAT | O_EXCL, 0200));
      if (!file.valid() && errno == EEXIST) continue;  // another run made it meanwhile
      if (file.valid()) model.shareLockFile(file.get(), user);
      return file;
    }
    if (!file.valid()) return file;
    struct stat info {};
    bool trusted = fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
                   (info.st_uid == user || info.st_uid == 0 || info.st_uid == model.targetOwner());
    if (!trusted) file.reset();
    return file;
  }
  return Descriptor();
}

}  // namespace

DirectoryLocks::DirectoryLocks(const std::vector<Replacement*>& replacements, uid_t user)
    : directories_(distinctDirectories(replacements, false)),
      replacements_(replacements.begin(), replacements.end()),
      user_(user) {
  held_.reserve(directories_.size());
}

void DirectoryLocks::lockAll() {
  for (const Replacement* directory : directories_) {
    Descriptor file = openLockFile(*directory, user_);
    if (file.valid()) {
      lockFile(file.get());
      held_.push_back(std::move(file));
      continue;
    }
    // No lock file: the bulletins rewritten in place there are locked themselves, until their
    // descriptors close.
    for (const Replacement* replacement : replacements_) {
      if (replacement->inPlace() && replacement->directoryIdentity() == directory->directoryIdentity()) {
        lockForRewrite(replacement->inPlaceFile());
      }
    }
  }
}

}  // namespace quillmar
