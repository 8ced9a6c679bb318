// SPDX-License-Identifier: ISC
// commit.cpp -- new files beside the bulletins, backup links, renames and directory locks
#include "platform/posix/commit.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <ctime>
#include <utility>

#include "platform/path.h"
#include "platform/posix/clock.h"
#include "platform/posix/disk.h"
#include "platform/posix/signals.h"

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

}  // namespace

Replacement::Replacement(WalkedPath&& target, uid_t user, gid_t group) : target_(std::move(target)) {
  struct stat directory {};
  if (fstatat(target_.at(), ".", &directory, 0) != 0) throwFault(openFault(errno), errno);
  directoryIdentity_ = identityOf(directory, "");
  targetOwner_ = target_.exists ? target_.info.st_uid : user;
  // In a sticky directory only the owner of a file (or of the directory) may remove a name of it.
  mayRemoveLinks_ = (directory.st_mode & S_ISVTX) == 0 || user == 0 || targetOwner_ == user || directory.st_uid == user;
  createNewFile(user, group);
}

Replacement::~Replacement() { discard(); }

FileIdentity Replacement::identity() const {
  if (target_.exists) return identityOf(target_.info, "");
  return {directoryIdentity_.volume, directoryIdentity_.file, target_.name};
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
}

void Replacement::restoreBackup() noexcept {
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

void Replacement::dropBackup() noexcept {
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

std::string temporaryName(std::string_view targetName, unsigned attempt) {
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
  name.reserve(1 + targetName.size() + static_cast<std::size_t>(end - suffix));
  return name.append(1, '.').append(targetName).append(suffix, end);
}

pid_t temporaryOwnerProcess(std::string_view name, std::string_view targetName) {
  if (name.size() < targetName.size() + 5 || name[0] != '.' || name.substr(1, targetName.size()) != targetName ||
      name[targetName.size() + 1] != '.') {
    return 0;
  }
  std::string_view rest = name.substr(targetName.size() + 2);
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

std::vector<const Replacement*> distinctDirectories(const std::vector<Replacement*>& replacements) {
  std::vector<const Replacement*> directories;
  for (const Replacement* replacement : replacements) {
    if (!replacement->directoryReadable()) continue;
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

// Syncs each directory, so that the renames in it reach the medium; a file system that cannot
// sync a directory answers EINVAL.
void syncDirectories(const std::vector<const Replacement*>& directories) {
  for (const Replacement* replacement : directories) {
    if (fsync(replacement->directory()) != 0 && errno != EINVAL) throwFault(transferFault(errno), errno);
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
std::optional<pid_t> holderOf(int directory) {
  struct stat info {};
  if (fstat(directory, &info) != 0) return std::nullopt;
  return lockHolder(directory, info);
}

[[noreturn]] void refuseHeld(std::optional<pid_t> holder) {
  throw systemFault(FaultKind::lockConflict, EWOULDBLOCK, holder ? static_cast<long>(*holder) : 0,
                    "another process holds the lock on the bulletin directory");
}

void lock(int directory) {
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
    if (now - holderSince >= kLockPatienceSeconds || now - start >= kLongestLockWaitSeconds) refuseHeld(holder);
  }
}

}  // namespace

DirectoryLocks::~DirectoryLocks() {
  for (std::size_t next = 0; next < locked_; ++next) flock(directories_[next]->directory(), LOCK_UN);
}

void DirectoryLocks::lockAll() {
  for (const Replacement* replacement : directories_) {
    lock(replacement->directory());
    ++locked_;
  }
}

}  // namespace quillmar
