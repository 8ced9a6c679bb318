// SPDX-License-Identifier: ISC
// system.cpp -- whole writes, and the kinds and words of failed system calls
#include "platform/posix/system.h"

#include <cstring>
#include <string_view>

#include "platform/posix/holders.h"

namespace quillmar {

namespace {

// The system error that a fault of the kind usually comes from, for a fault that carries none.
int usualError(FaultKind kind) {
  switch (kind) {
    case FaultKind::missingFile:
    case FaultKind::missingDirectory: return ENOENT;
    case FaultKind::writeProtected: return EROFS;
    case FaultKind::accessRefused: return EACCES;
    case FaultKind::isDirectory: return EISDIR;
    case FaultKind::noHandleLeft: return EMFILE;
    case FaultKind::directoryFull:
    case FaultKind::diskFull: return ENOSPC;
    case FaultKind::deviceFault:
    case FaultKind::ioError: return EIO;
    case FaultKind::positionRefused: return EINVAL;
    case FaultKind::outOfMemory: return ENOMEM;
    default: return 0;
  }
}

std::string heldBy(long holder) {
  std::string words = "held by process " + std::to_string(holder);
  std::string name = processName(holder);
  if (!name.empty()) words += " (" + name + ")";
  return words;
}

// Why the system refused, in words: the process that holds the file when the lock table names
// it, or the system's text for the error number. A lock conflict and a file that is no regular
// file carry an error number chosen for the kind, whose text would mislead.
std::string reasonOf(FaultKind kind, int error, long holder) {
  if (kind == FaultKind::lockConflict) return holder > 0 ? heldBy(holder) : "held by another process";
  if (kind == FaultKind::notRegularFile) return "not a regular file";
  if (error == 0) error = usualError(kind);
  if (error == 0) return "failed";
  return std::strerror(error);
}

// The first field of the line of the database file (/etc/passwd, /etc/group) whose third field
// is the number, or the number itself where there is none. The files are read directly, so that
// a statically linked program needs no name service of the C library; only the files' names
// are told, which is what a message needs.
std::string nameInDatabase(const char* database, unsigned long number) {
  std::string digits = std::to_string(number);
  int file = open(database, O_RDONLY | O_CLOEXEC);
  if (file < 0) return digits;
  std::string text;
  char chunk[4096];
  for (ssize_t got = 0; (got = read(file, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
  close(file);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    start = end == std::string::npos ? text.size() : end + 1;
    std::size_t first = line.find(':');
    std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    std::size_t third = second == std::string_view::npos ? second : line.find(':', second + 1);
    if (third != std::string_view::npos && line.substr(second + 1, third - second - 1) == digits) {
      return std::string(line.substr(0, first));
    }
  }
  return digits;
}

}  // namespace

std::string ownerName(uid_t user, gid_t group) {
  return nameInDatabase("/etc/passwd", user) + ":" + nameInDatabase("/etc/group", group) + " (" + std::to_string(user) +
         ":" + std::to_string(group) + ")";
}

int writeWhole(int descriptor, std::string_view bytes, off_t offset) noexcept {
  while (!bytes.empty()) {
    ssize_t written = offset < 0 ? write(descriptor, bytes.data(), bytes.size())
                                 : pwrite(descriptor, bytes.data(), bytes.size(), offset);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    if (offset >= 0) offset += written;
  }
  return 0;
}

FaultKind openFault(int error) {
  switch (error) {
    case ENOENT: return FaultKind::missingFile;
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

FaultKind attributeFault(int error) {
  switch (error) {
    case EIO: return FaultKind::ioError;
    case EROFS: return FaultKind::writeProtected;
    case ENOMEM: return FaultKind::outOfMemory;
    default: return FaultKind::accessRefused;
  }
}

FileFault systemFault(FaultKind kind, int error, long holder, std::string reason) {
  // The process that holds the file says more than any reason.
  if (kind == FaultKind::lockConflict && holder > 0) reason.clear();
  if (reason.empty()) reason = reasonOf(kind, error, holder);
  return FileFault{kind, error, holder, std::move(reason)};
}

void throwFault(FaultKind kind, int error, std::string reason) { throw systemFault(kind, error, 0, std::move(reason)); }

}  // namespace quillmar
