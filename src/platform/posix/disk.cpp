// SPDX-License-Identifier: ISC
// disk.cpp -- opens, reads and replaces files through POSIX calls
#include "platform/posix/disk.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "platform/path.h"
#include "platform/posix/holders.h"
#include "platform/posix/path_lookup.h"
#include "platform/posix/replacement.h"

namespace quillmar {

// A caller log may pass 2 GiB on a 32-bit system too, which gives a 64-bit off_t only when
// built with _FILE_OFFSET_BITS=64.
static_assert(sizeof(off_t) >= 8, "off_t must be 64 bits wide");

namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;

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
  char usual[PATH_MAX];
  if (getcwd(usual, sizeof usual) != nullptr) return usual[0] == '/' ? std::string(usual) : std::string();
  if (errno != ERANGE) return {};
  std::string path(2 * sizeof usual, '\0');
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

PosixFileReader::PosixFileReader(Descriptor file, FileIdentity identity, std::string path, std::uint64_t length)
    : file_(std::move(file)), openedLength_(length) {
  identity_ = std::move(identity);
  path_ = std::move(path);
}

std::size_t PosixFileReader::readAt(std::uint64_t offset, char* destination, std::size_t n) {
  if (n > 0 && offset == knownEnd_) return 0;
  for (;;) {
    ssize_t got = pread(file_.get(), destination, n, static_cast<off_t>(offset));
    if (got >= 0) {
      const std::uint64_t end = offset + static_cast<std::uint64_t>(got);
      // A read that stops short at the length the file had when it was opened, or past it,
      // has met the end of the file as it stands; one that stops short before it is a part.
      if (static_cast<std::size_t>(got) < n && end >= openedLength_) knownEnd_ = end;
      return static_cast<std::size_t>(got);
    }
    if (errno == EINTR) continue;
    if (errno == EINVAL) throwFault(FaultKind::positionRefused, EINVAL);
    throwFault(transferFault(errno), errno);
  }
}

std::uint64_t PosixFileReader::size() {
  struct stat info {};
  if (fstat(file_.get(), &info) != 0) throwFault(transferFault(errno), errno);
  return static_cast<std::uint64_t>(info.st_size);
}

void PosixFileReader::close() {
  int descriptor = file_.release();
  if (descriptor >= 0 && ::close(descriptor) != 0 && errno != EINTR) throwFault(transferFault(errno), errno);
}

PosixFileSystem::PosixFileSystem() : user_(geteuid()), group_(getegid()) {}

const std::string& PosixFileSystem::shownDirectoryOf(const std::string& given) {
  static const std::string none;
  if (given.starts_with('/')) return none;
  if (!workingDirectory_) workingDirectory_ = currentDirectory();
  return *workingDirectory_;
}

std::unique_ptr<FileReader> PosixFileSystem::openForReading(const std::string& path, bool createIfMissing) {
  const std::string normalized = normalizePath(path);
  const std::string& directory = shownDirectoryOf(normalized);
  WalkedPath walked = walkPath(normalized, user_, false, directory);
  std::string shown = walked.shown();
  try {
    if (!walked.exists && !createIfMissing) {
      throwFault(FaultKind::missingFile, ENOENT, std::strerror(ENOENT) + passedOverNote(walked.passedOver));
    }
    // A file of another user's under another letter case is refused, rather than a new empty one
    // made beside it that would stand in for it at every later run.
    if (!walked.exists && !walked.passedOver.empty()) {
      throwFault(FaultKind::accessRefused, EACCES,
                 "it does not exist under this name, and a new one is not made beside another file's" +
                     passedOverOwnerNote(walked));
    }
    Descriptor file = walked.exists ? openExisting(walked) : createEmpty(walked, directory, normalized);
    struct stat info {};
    if (std::optional<FileFault> refusal = readingRefusal(file.get(), info)) throw FileFault(*refusal);
    return std::make_unique<PosixFileReader>(std::move(file), identityOf(info, ""), std::move(shown),
                                             static_cast<std::uint64_t>(info.st_size));
  } catch (FileFault& fault) {
    if (fault.path.empty()) fault.path = shown;
    throw;
  }
}

std::unique_ptr<Replacement> PosixFileSystem::openReplacement(const std::string& path) {
  const std::string normalized = normalizePath(path);
  const std::string& directory = shownDirectoryOf(normalized);
  WalkedPath walked = walkPath(normalized, user_, true, directory);
  try {
    refuseForeignLink(walked, directory, normalized);
    if (walked.exists) {
      requireRegularFile(walked);
      requireWritable(walked);
    }
  } catch (FileFault& fault) {
    if (fault.path.empty()) fault.path = walked.shown();
    throw;
  }
  if (process_ == 0) process_ = getpid();
  // The replacement names its own failures with the path it shows.
  return std::make_unique<PosixReplacement>(std::move(walked), user_, group_, process_);
}

}  // namespace quillmar
