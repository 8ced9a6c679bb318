// SPDX-License-Identifier: ISC
// disk.cpp -- opens, reads and replaces files through POSIX calls, and finds who holds them
#include "platform/posix/disk.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <string_view>

#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include "platform/path.h"
#include "platform/posix/path_walk.h"

namespace quillmar {

// A caller log may pass 2 GiB on a 32-bit system too, which gives a 64-bit off_t only when
// built with _FILE_OFFSET_BITS=64.
static_assert(sizeof(off_t) >= 8, "off_t must be 64 bits wide");

namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;

FileFault withPath(FileFault fault, const std::string& path) {
  fault.path = path;
  return fault;
}

// A path to be written or created through may not pass a link that another user could point
// anywhere. The refusal names the path as given (made absolute as the walk shows it), not where
// the link leads.
void refuseForeignLink(const WalkedPath& walked, const std::string& directory, const std::string& normalized) {
  if (walked.foreignLink.empty()) return;
  const std::string given = joinPath(directory, normalized);
  const char* const owned = "a symbolic link owned by another user";
  throw withPath(systemFault(FaultKind::accessRefused, EACCES, 0,
                             walked.foreignLink == given ? owned : walked.foreignLink + " is " + owned),
                 given);
}

// Only regular files are read or replaced: checked before anything is opened, so that no
// device is ever opened.
void requireRegularFile(const WalkedPath& walked) {
  if (S_ISDIR(walked.info.st_mode)) throwFault(FaultKind::isDirectory, EISDIR);
  if (!S_ISREG(walked.info.st_mode)) throwFault(FaultKind::notRegularFile, ENXIO);
}

void requireWritable(const WalkedPath& walked) {
  // A file that nobody may write is read-only, even to a user whom permissions do not bind.
  if ((walked.info.st_mode & 0222) == 0) throwFault(FaultKind::accessRefused, EACCES);
  if (faccessat(walked.at(), walked.name.c_str(), W_OK, AT_EACCESS) != 0) throwFault(openFault(errno), errno);
}

Descriptor openExisting(const WalkedPath& walked) {
  requireRegularFile(walked);
  Descriptor file(openat(walked.at(), walked.name.c_str(), kReadFlags));
  if (!file.valid()) throwFault(openFault(errno), errno);
  return file;
}

Descriptor createEmpty(const WalkedPath& walked, const std::string& directory, const std::string& normalized) {
  refuseForeignLink(walked, directory, normalized);
  Descriptor file(openat(walked.at(), walked.name.c_str(), kReadFlags | O_CREAT | O_EXCL, 0666));
  // Another process may have created it in the meantime.
  if (!file.valid() && errno == EEXIST) file.reset(openat(walked.at(), walked.name.c_str(), kReadFlags));
  if (!file.valid()) throwFault(openFault(errno), errno);
  return file;
}

// The refusal of a file opened for reading that is no regular file, or that another process
// holds; nothing when it may be read.
std::optional<FileFault> readingRefusal(int descriptor, struct stat& info) {
  if (fstat(descriptor, &info) != 0) return systemFault(FaultKind::ioError, errno);
  if (S_ISDIR(info.st_mode)) return systemFault(FaultKind::isDirectory, EISDIR);
  if (!S_ISREG(info.st_mode)) return systemFault(FaultKind::notRegularFile, ENXIO);
  if (std::optional<pid_t> holder = lockHolder(descriptor, info)) {
    return systemFault(FaultKind::lockConflict, 0, static_cast<long>(*holder));
  }
  return std::nullopt;
}

// The working directory's path, or "" when it cannot be told (removed, or above a directory
// that may not be read).
std::string currentDirectory() {
  std::string path(PATH_MAX, '\0');
  for (;;) {
    if (getcwd(path.data(), path.size()) != nullptr) {
      path.resize(std::strlen(path.c_str()));
      return path.starts_with('/') ? path : std::string();
    }
    if (errno != ERANGE) return {};
    path.resize(path.size() * 2);
  }
}

}  // namespace

// A run opens four files: the configuration, the log and the two bulletins.
PosixFileSystem::PosixFileSystem() : user_(geteuid()), group_(getegid()) { files_.reserve(4); }

PosixFileSystem::OpenFile& PosixFileSystem::fileOf(FileHandle handle) {
  return files_.at(static_cast<std::size_t>(handle));
}

const std::string& PosixFileSystem::shownDirectoryOf(const std::string& given) {
  static const std::string none;
  if (given.starts_with('/')) return none;
  if (!workingDirectory_) workingDirectory_ = currentDirectory();
  return *workingDirectory_;
}

FileHandle PosixFileSystem::adopt(OpenFile file) {
  files_.push_back(std::move(file));
  return static_cast<FileHandle>(files_.size() - 1);
}

FileHandle PosixFileSystem::openForReading(const std::string& path, bool createIfMissing) {
  const std::string normalized = normalizePath(path);
  const std::string& directory = shownDirectoryOf(normalized);
  WalkedPath walked = walkPath(normalized, user_, false, directory);
  OpenFile open;
  open.path = walked.shown();
  try {
    if (!walked.exists && !createIfMissing) {
      throwFault(FaultKind::missingFile, ENOENT, std::strerror(ENOENT) + passedOverNote(walked.passedOver));
    }
    Descriptor file = walked.exists ? openExisting(walked) : createEmpty(walked, directory, normalized);
    struct stat info {};
    if (std::optional<FileFault> refusal = readingRefusal(file.get(), info)) throw FileFault(*refusal);
    open.file = std::move(file);
    open.identity = identityOf(info, "");
  } catch (FileFault& fault) {
    if (fault.path.empty()) fault.path = open.path;
    throw;
  }
  return adopt(std::move(open));
}

FileHandle PosixFileSystem::openReplacement(const std::string& path) {
  const std::string normalized = normalizePath(path);
  const std::string& directory = shownDirectoryOf(normalized);
  WalkedPath walked = walkPath(normalized, user_, true, directory);
  OpenFile open;
  open.path = walked.shown();
  try {
    refuseForeignLink(walked, directory, normalized);
    if (walked.exists) {
      requireRegularFile(walked);
      requireWritable(walked);
    }
    open.replacement = std::make_unique<Replacement>(std::move(walked), user_, group_);
  } catch (FileFault& fault) {
    if (fault.path.empty()) fault.path = open.path;
    throw;
  }
  open.identity = open.replacement->identity();
  return adopt(std::move(open));
}

FileIdentity PosixFileSystem::identity(FileHandle handle) { return fileOf(handle).identity; }

const std::string& PosixFileSystem::resolvedPath(FileHandle handle) { return fileOf(handle).path; }

bool PosixFileSystem::rewritesInPlace(FileHandle handle) {
  const OpenFile& file = fileOf(handle);
  return file.replacement && file.replacement->inPlace();
}

std::size_t PosixFileSystem::readAt(FileHandle handle, std::uint64_t offset, char* destination, std::size_t n) {
  OpenFile& file = fileOf(handle);
  for (;;) {
    ssize_t got = pread(file.file.get(), destination, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EINVAL) throwFault(FaultKind::positionRefused, EINVAL);
    throwFault(transferFault(errno), errno);
  }
}

void PosixFileSystem::write(FileHandle handle, const char* bytes, std::size_t n) {
  OpenFile& file = fileOf(handle);
  if (!file.replacement) throwFault(FaultKind::accessRefused, EBADF);
  file.replacement->write(bytes, n);
}

std::uint64_t PosixFileSystem::size(FileHandle handle) {
  OpenFile& file = fileOf(handle);
  if (file.replacement) return file.replacement->size();
  struct stat info {};
  if (fstat(file.file.get(), &info) != 0) throwFault(transferFault(errno), errno);
  return static_cast<std::uint64_t>(info.st_size);
}

void PosixFileSystem::close(FileHandle handle) {
  OpenFile& file = fileOf(handle);
  if (file.replacement) {
    file.replacement->flush();
    return;
  }
  int descriptor = file.file.release();
  if (descriptor >= 0 && ::close(descriptor) != 0 && errno != EINTR) throwFault(transferFault(errno), errno);
}

void PosixFileSystem::abandon(FileHandle handle) noexcept {
  OpenFile& file = files_[static_cast<std::size_t>(handle)];
  file.file.reset();
  if (file.replacement) file.replacement->discard();
}

Replacement& PosixFileSystem::replacementOf(FileHandle handle) {
  OpenFile& file = fileOf(handle);
  if (!file.replacement) throwFault(FaultKind::accessRefused, EBADF);
  return *file.replacement;
}

std::vector<Replacement*> PosixFileSystem::replacementsOf(std::span<const FileHandle> handles) {
  std::vector<Replacement*> replacements;
  replacements.reserve(handles.size());
  for (FileHandle handle : handles) replacements.push_back(&replacementOf(handle));
  return replacements;
}

void PosixFileSystem::removeStaleTemporaries(std::span<const FileHandle> replacements) noexcept {
  try {
    quillmar::removeStaleTemporaries(replacementsOf(replacements), user_);
  } catch (...) {
    // Out of memory: the left-over temporaries wait for a later run.
  }
}

void PosixFileSystem::beginCommit(std::span<const FileHandle> replacements) {
  std::vector<Replacement*> pending = replacementsOf(replacements);
  for (FileHandle handle : replacements) {
    try {
      replacementOf(handle).flush();
    } catch (FileFault& fault) {
      fault.path = fileOf(handle).path;
      throw;
    }
  }
  locks_.emplace(pending, user_);
  try {
    locks_->lockAll();
  } catch (...) {
    locks_.reset();
    throw;
  }
  signalsHeld_.emplace();
}

void PosixFileSystem::endCommit() noexcept {
  signalsHeld_.reset();
  locks_.reset();
}

bool PosixFileSystem::keepBackup(FileHandle replacement) { return replacementOf(replacement).keepBackup(); }

void PosixFileSystem::replace(FileHandle replacement) { replacementOf(replacement).replace(); }

bool PosixFileSystem::restoreBackup(FileHandle replacement) noexcept {
  Replacement* kept = files_[static_cast<std::size_t>(replacement)].replacement.get();
  return kept == nullptr || kept->restoreBackup();
}

std::string PosixFileSystem::backupPath(FileHandle replacement) { return replacementOf(replacement).keptBackup(); }

void PosixFileSystem::dropBackup(FileHandle replacement) noexcept {
  if (Replacement* kept = files_[static_cast<std::size_t>(replacement)].replacement.get()) kept->dropBackup();
}

void PosixFileSystem::flushDirectories(std::span<const FileHandle> replacements) {
  syncDirectories(distinctDirectories(replacementsOf(replacements)));
}

std::vector<std::string> PosixFileSystem::leftBehind() {
  std::vector<std::string> left;
  for (const OpenFile& file : files_) {
    if (file.replacement)
      left.insert(left.end(), file.replacement->leftBehind().begin(), file.replacement->leftBehind().end());
  }
  return left;
}

namespace {

// The holder of a write lock that would block a read lock over the whole file.
std::optional<pid_t> fcntlWriteLockHolder(int descriptor) {
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  if (fcntl(descriptor, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return std::nullopt;
  return probe.l_pid;
}

#ifdef __linux__
// The lock table, read whole; a small one (as it nearly always is) into the chunk alone.
std::string_view readLockTable(char (&chunk)[4096], std::string& larger) {
  int locks = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (locks < 0) return {};
  std::size_t held = 0;
  for (;;) {
    ssize_t got = read(locks, chunk + held, sizeof chunk - held);
    if (got <= 0) break;
    held += static_cast<std::size_t>(got);
    if (held < sizeof chunk) continue;
    larger.append(chunk, held);
    held = 0;
  }
  ::close(locks);
  if (larger.empty()) return {chunk, held};
  larger.append(chunk, held);
  return larger;
}

// How /proc/locks names the file: " MAJOR:MINOR:INODE ", the device numbers in hexadecimal of
// two digits at least and the inode number in decimal (64 bits wide even where a long is not),
// written into the buffer.
std::string_view lockTableName(const struct stat& info, char (&name)[64]) {
  char digits[24];
  std::size_t length = 0;
  auto put = [&](std::string_view text) {
    text.copy(name + length, text.size());
    length += text.size();
  };
  put(" ");
  for (unsigned number : {major(info.st_dev), minor(info.st_dev)}) {
    if (number < 0x10) put("0");
    put({digits, std::to_chars(digits, digits + sizeof digits, number, 16).ptr});
    put(":");
  }
  put({digits, std::to_chars(digits, digits + sizeof digits, static_cast<unsigned long long>(info.st_ino)).ptr});
  put(" ");
  return {name, length};
}

// The holder of an exclusive flock(2) lock on the file, as /proc/locks lists it:
// "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF". Waiting requests carry "->".
std::optional<pid_t> exclusiveFlockHolder(const struct stat& info) {
  char chunk[4096];
  std::string larger;
  const std::string_view table = readLockTable(chunk, larger);
  char name[64];
  const std::string_view file = lockTableName(info, name);
  std::string_view rest = table;
  while (!rest.empty()) {
    std::size_t lineEnd = rest.find('\n');
    std::string_view line = rest.substr(0, lineEnd);
    rest.remove_prefix(lineEnd == std::string_view::npos ? rest.size() : lineEnd + 1);
    if (line.find(file) == std::string_view::npos || line.find("->") != std::string_view::npos) continue;
    std::size_t write = line.find(" WRITE ");
    if (line.find("FLOCK") == std::string_view::npos || write == std::string_view::npos) continue;
    std::string_view digits = line.substr(write + 7);
    pid_t holder = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), holder);
    return holder;
  }
  return std::nullopt;
}
#endif

}  // namespace

std::optional<pid_t> lockHolder(int descriptor, const struct stat& info) {
  if (std::optional<pid_t> holder = fcntlWriteLockHolder(descriptor)) return holder;
#ifdef __linux__
  return exclusiveFlockHolder(info);
#else
  (void)info;
  return std::nullopt;
#endif
}

}  // namespace quillmar
