// SPDX-License-Identifier: ISC
#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "platform/ascii.h"
#include "platform/held_files.h"
#include "platform/interrupts.h"
#include "platform/path.h"

namespace quillmar {

// A caller log may pass 2 GiB on a 32-bit system too, which gives a 64-bit off_t only when
// built with _FILE_OFFSET_BITS=64.
static_assert(sizeof(off_t) >= 8, "off_t must be 64 bits wide");

namespace {

[[noreturn]] void fail(FaultKind kind, int error) { throw FileFault{kind, error}; }

// lstat does not follow a final link, so a link whose target is gone still counts as existing and
// resolve keeps its name.
bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// An empty path stands for the current directory. stat follows links, so a link to a directory
// counts as one.
bool isExistingDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.empty() ? "." : path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// ENOENT means a missing file when the directory exists and a missing directory otherwise.
FaultKind missingKind(const std::string& path) {
  return isExistingDirectory(directoryOf(path)) ? FaultKind::missingFile : FaultKind::missingDirectory;
}

// The path is needed for ENOENT alone, whose meaning depends on the directory. ENOSPC and EDQUOT
// become directoryFull here, because the new entry could not be made; transferFault turns the same
// numbers into diskFull.
FaultKind openFault(int error, const std::string& path) {
  switch (error) {
    case ENOENT: return missingKind(path);
    case ENOTDIR: return FaultKind::missingDirectory;
    case EACCES:
    case EPERM: return FaultKind::accessRefused;
    case EROFS: return FaultKind::writeProtected;
    case EISDIR: return FaultKind::isDirectory;
    case ENXIO:
    case ENODEV: return FaultKind::notRegularFile;
    case EMFILE:
    case ENFILE: return FaultKind::noHandleLeft;
    case ENOSPC:
    case EDQUOT: return FaultKind::directoryFull;
    case ETXTBSY:
    case EAGAIN: return FaultKind::lockConflict;
    case ENOMEM: return FaultKind::outOfMemory;
    case EIO: return FaultKind::ioError;
    default: return FaultKind::other;
  }
}

FaultKind transferFault(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FaultKind::diskFull;
    case EIO: return FaultKind::ioError;
    case EAGAIN: return FaultKind::lockConflict;
    case EROFS: return FaultKind::writeProtected;
    case ENOMEM: return FaultKind::outOfMemory;
    default: return FaultKind::other;
  }
}

// The fault of a refused open, create or rename, with the system's error number.
[[noreturn]] void failOpen(int error, const std::string& path) { fail(openFault(error, path), error); }

// The fault of a failed read, write, size or close, with the system's error number.
[[noreturn]] void failTransfer(int error) { fail(transferFault(error), error); }

// Folds ASCII letters only; other bytes must be equal as they stand.
bool equalIgnoringCase(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  // Both names must end together: "abc" against "ab" leaves the loop at index 2 with 'c' unread,
  // and so does not match.
  return a[i] == '\0' && i == b.size();
}

// The entry of directory whose name matches name without regard to letter case; the
// smallest such name when there are several, "" when there is none.
std::string matchIgnoringCase(const std::string& directory, const std::string& name) {
  // A directory that cannot be listed gives the same "" as one without a match, so resolve then
  // keeps the path as given.
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return "";
  std::string best;
  while (dirent* entry = readdir(listing)) {
    if (!equalIgnoringCase(entry->d_name, name)) continue;
    // Entries come from readdir in no set order; keeping the smallest in byte order makes the
    // choice repeatable, "LOG" before "Log" before "log".
    if (best.empty() || best > entry->d_name) best = entry->d_name;
  }
  closedir(listing);
  return best;
}

// Builds a dotted name in the target's own directory, since rename cannot cross file systems. For
// target a.txt, process 1234, 255 nanoseconds and attempt 2 the name is ".a.txt.1234.ff2".
std::string temporaryName(const std::string& target, unsigned attempt) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // With 64-bit longs the longest suffix takes 47 bytes: two dots, 20 for the process number, 16
  // and 8 hexadecimal digits, and the terminating null.
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%ld.%lx%x", static_cast<long>(getpid()),
                static_cast<unsigned long>(now.tv_nsec), attempt);
  std::string name(1, '.');
  name.append(nameOf(target)).append(suffix);
  return joinPath(directoryOf(target), name);
}

}  // namespace

PosixFileSystem::~PosixFileSystem() {
  // Pending replacements go first: their descriptors are closed and set to -1, so the loop below
  // does not close them a second time.
  discardReplacements();
  for (OpenFile& file : files_) {
    if (file.descriptor >= 0) ::close(file.descriptor);
  }
}

// A path that exists as spelled is returned at once. Otherwise it is rebuilt one component at a
// time, an exact name being preferred to one that differs in case. With a directory "logs" and no
// such file in it, "Logs/New.txt" becomes "logs/New.txt".
std::string PosixFileSystem::resolve(const std::string& path) {
  std::string normal = normalizePath(path);
  if (normal.empty() || exists(normal)) return normal;
  std::string resolved = normal[0] == '/' ? "/" : "";
  std::size_t start = resolved.size();
  while (start <= normal.size()) {
    std::size_t end = normal.find('/', start);
    if (end == std::string::npos) end = normal.size();
    std::string component = normal.substr(start, end - start);
    std::string exact = joinPath(resolved, component);
    if (!exists(exact)) {
      std::string match = matchIgnoringCase(resolved, component);
      if (match.empty()) {
        // Nothing matches: the rest of the path stands as given (a new file keeps its name).
        return joinPath(resolved, normal.substr(start));
      }
      exact = joinPath(resolved, match);
    }
    resolved = exact;
    // After the last component this passes normal.size() and ends the loop: in "a/b" that
    // component ends at 3 and start becomes 4.
    start = end + 1;
  }
  return resolved;
}

// A handle is an index into files_; at() throws std::out_of_range for an index beyond the table.
PosixFileSystem::OpenFile& PosixFileSystem::fileOf(FileHandle handle) {
  return files_.at(static_cast<std::size_t>(handle));
}

// Entries are never erased, so a handle keeps its meaning after close. The table may move as it
// grows, so a reference from fileOf must not be kept across this call.
FileHandle PosixFileSystem::adopt(OpenFile file) {
  files_.push_back(std::move(file));
  return static_cast<FileHandle>(files_.size() - 1);
}

FileHandle PosixFileSystem::openForReading(const std::string& path, bool createIfMissing) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; the type check below then
  // refuses it.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int descriptor = open(path.c_str(), flags);
  if (descriptor < 0 && errno == ENOENT && createIfMissing) {
    descriptor = open(path.c_str(), flags | O_CREAT, 0666);
    // With O_CREAT the absence of the file itself is no error any more, so ENOENT is reported as a
    // missing directory.
    if (descriptor < 0 && errno == ENOENT) fail(FaultKind::missingDirectory, ENOENT);
  }
  if (descriptor < 0) failOpen(errno, path);
  struct stat info {};
  std::optional<FileFault> refusal;
  if (fstat(descriptor, &info) != 0) {
    refusal = FileFault{FaultKind::ioError, errno};
  } else if (S_ISDIR(info.st_mode)) {
    refusal = FileFault{FaultKind::isDirectory, EISDIR};
  } else if (!S_ISREG(info.st_mode)) {
    refusal = FileFault{FaultKind::notRegularFile, ENXIO};
  } else if (std::optional<pid_t> holder = lockHolder(descriptor, info)) {
    // No system call failed here, so the error number is 0 and the fault carries the holder's
    // process number instead.
    refusal = FileFault{FaultKind::lockConflict, 0, static_cast<long>(*holder)};
  }
  if (refusal) {
    ::close(descriptor);
    // The error number was stored in the refusal before the close above, which may change errno.
    throw FileFault(*refusal);
  }
  OpenFile file;
  file.descriptor = descriptor;
  file.target = path;
  return adopt(std::move(file));
}

FileHandle PosixFileSystem::openReplacement(const std::string& path) {
  std::string target = path;
  struct stat info {};
  int found = lstat(target.c_str(), &info);
  if (found == 0 && S_ISLNK(info.st_mode)) {
    // Replace the file the link leads to, so that the link itself survives.
    char real[PATH_MAX];
    if (realpath(target.c_str(), real) != nullptr) target = real;
    // info described the link until now; the checks below need the type and mode of the file it
    // leads to.
    found = stat(target.c_str(), &info);
  }
  bool targetExists = found == 0;
  if (targetExists) {
    if (S_ISDIR(info.st_mode)) fail(FaultKind::isDirectory, EISDIR);
    if (!S_ISREG(info.st_mode)) fail(FaultKind::notRegularFile, ENXIO);
    // A file that nobody may write is read-only, even to a user whom permissions do not bind.
    if ((info.st_mode & 0222) == 0) fail(FaultKind::accessRefused, EACCES);
    // rename asks for write permission on the directory, not on the file it replaces, so the
    // file's own permission is checked here, for the effective user.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) failOpen(errno, target);
  } else if (errno != ENOENT) {
    failOpen(errno, target);
  } else if (!isExistingDirectory(directoryOf(target))) {
    fail(FaultKind::missingDirectory, ENOENT);
  }

  std::string temporary;
  int descriptor = -1;
  for (unsigned attempt = 0; descriptor < 0; ++attempt) {
    temporary = temporaryName(target, attempt);
    // O_EXCL refuses a name already taken, even by a link, so no existing file is opened or
    // overwritten.
    descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    // A taken name leads to the next attempt number; any other error, or a name still taken at
    // attempt 101, ends the search.
    if (descriptor < 0 && (errno != EEXIST || attempt > 100)) failOpen(errno, temporary);
  }
  // fchmod is not subject to the umask: under umask 022 the open alone would turn a target's 0664
  // into 0644.
  if (targetExists) fchmod(descriptor, info.st_mode & 07777);
  registerTemporary(temporary.c_str());

  OpenFile file;
  file.descriptor = descriptor;
  file.replacement = true;
  file.pending = true;
  file.target = target;
  file.temporary = temporary;
  return adopt(std::move(file));
}

// May return fewer than n bytes, and 0 at the end of the file. pread leaves the descriptor's own
// position alone.
std::size_t PosixFileSystem::readAt(FileHandle handle, std::uint64_t offset, char* destination, std::size_t n) {
  OpenFile& file = fileOf(handle);
  for (;;) {
    ssize_t got = pread(file.descriptor, destination, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    // An offset above the largest off_t turns negative in the cast, which pread refuses with
    // EINVAL.
    if (errno == EINVAL) fail(FaultKind::positionRefused, EINVAL);
    failTransfer(errno);
  }
}

// Returns only when all n bytes are taken: if 4 of 10 are accepted, the next round offers the
// remaining 6.
void PosixFileSystem::write(FileHandle handle, const char* bytes, std::size_t n) {
  OpenFile& file = fileOf(handle);
  while (n > 0) {
    ssize_t taken = ::write(file.descriptor, bytes, n);
    if (taken < 0 && errno == EINTR) continue;
    if (taken < 0) failTransfer(errno);
    // Without this a write that takes nothing would repeat forever.
    if (taken == 0) fail(FaultKind::diskFull, ENOSPC);
    bytes += taken;
    n -= static_cast<std::size_t>(taken);
  }
}

std::uint64_t PosixFileSystem::size(FileHandle handle) {
  struct stat info {};
  if (fstat(fileOf(handle).descriptor, &info) != 0) failTransfer(errno);
  return static_cast<std::uint64_t>(info.st_size);
}

void PosixFileSystem::close(FileHandle handle) {
  OpenFile& file = fileOf(handle);
  int descriptor = file.descriptor;
  // Cleared before anything can throw, so that neither a second close nor the destructor closes a
  // number that may by then belong to another file.
  file.descriptor = -1;
  if (descriptor < 0) return;
  int syncError = 0;
  // EINVAL and EROFS mean that the file does not support syncing, which is not a loss of data.
  if (file.replacement && fsync(descriptor) != 0 && errno != EINVAL && errno != EROFS) syncError = errno;
  int closeError = (::close(descriptor) != 0 && errno != EINTR) ? errno : 0;
  // The descriptor is closed by now even when the sync failed; the sync error, being the earlier
  // one, is reported first.
  if (syncError != 0) failTransfer(syncError);
  if (closeError != 0) failTransfer(closeError);
}

void PosixFileSystem::commitReplacements() {
  for (OpenFile& file : files_) {
    if (!file.pending) continue;
    // The entry's distance from the start of the table is its handle. Closing syncs the contents
    // before the rename makes them visible under the target's name.
    if (file.descriptor >= 0) close(static_cast<FileHandle>(&file - files_.data()));
    // A failure leaves this entry and those after it pending, for discardReplacements to remove;
    // targets already renamed keep their new contents.
    if (rename(file.temporary.c_str(), file.target.c_str()) != 0) failOpen(errno, file.target);
    forgetTemporary(file.temporary.c_str());
    file.pending = false;
  }
}

void PosixFileSystem::discardReplacements() noexcept {
  for (OpenFile& file : files_) {
    if (!file.pending) continue;
    // The system call is used rather than the member close, which would sync contents about to be
    // deleted and may throw, ending the program in a noexcept function.
    if (file.descriptor >= 0) ::close(file.descriptor);
    file.descriptor = -1;
    unlink(file.temporary.c_str());
    forgetTemporary(file.temporary.c_str());
    // Makes a repeated call harmless, such as the destructor's after an explicit discard.
    file.pending = false;
  }
}

}  // namespace quillmar
