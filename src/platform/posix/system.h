// SPDX-License-Identifier: ISC
// system.h -- what the POSIX twin's files share: descriptors, whole writes, listings, faults
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/owned.h"

namespace quillmar {

/// What a file descriptor is to Owned: an int, -1 for none, closed by close(2).
struct DescriptorTraits {
  using Value = int;
  static constexpr int none() { return -1; }
  static bool valid(int descriptor) { return descriptor >= 0; }
  static void close(int descriptor) { ::close(descriptor); }
};

/// An open file descriptor that is closed when its owner goes away; -1 when it holds none.
using Descriptor = Owned<DescriptorTraits>;

/// Writes every byte to the descriptor, at the offset or (when it is negative) where the file
/// stands, writing again after a signal interrupts a write or cuts it short. Answers 0, or the
/// system's error number of the write that failed (ENOSPC for a write that took no byte).
/// Safe in a signal handler.
int writeWhole(int descriptor, std::string_view bytes, off_t offset = -1) noexcept;

/// Hands the name of every entry of the directory, "." and ".." included, to visit, from the
/// directory's start; returns false when the directory cannot be read. The descriptor must be
/// open for reading; it is left open, and where it stands in the directory is not defined.
template <class Visit>
bool forEachEntry(int directory, Visit&& visit) {
#ifdef __linux__
  // Read through the descriptor itself with getdents64 (Linux's), in a few large requests.
  if (lseek(directory, 0, SEEK_SET) != 0) return false;
  alignas(dirent64) char records[16384];
  for (;;) {
    ssize_t got = getdents64(directory, records, sizeof records);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(records + at);
      visit(static_cast<const char*>(entry->d_name));
      at += entry->d_reclen;
    }
  }
#else
  // The listing reads through a copy of the descriptor, so that closing it leaves the caller's.
  int copy = fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  DIR* listing = fdopendir(copy);
  if (listing == nullptr) {
    close(copy);
    return false;
  }
  rewinddir(listing);
  errno = 0;
  while (const dirent* entry = readdir(listing)) visit(static_cast<const char*>(entry->d_name));
  bool whole = errno == 0;
  closedir(listing);
  return whole;
#endif
}

/// The identity of the file whose status is given, with the name of a file yet to be created.
inline FileIdentity identityOf(const struct stat& info, std::string newName) {
  return {static_cast<std::uint64_t>(info.st_dev), {static_cast<std::uint64_t>(info.st_ino), 0}, std::move(newName)};
}

/// The kind of a refused open, create or rename, from its error number (errno). A missing
/// entry is a missing file: the directories on the way were found by then.
FaultKind openFault(int error);

/// The kind of a failed read, write, sync or close, from its error number.
FaultKind transferFault(int error);

/// The kind of a refused change of a new file's owner or permission bits.
FaultKind attributeFault(int error);

/// The fault of the kind with the error number, the holder of a lock (0 when unknown) and the
/// reason in words; without a reason, the words are the system's text for the error number,
/// or the holder's process ID and command name for a lock conflict.
FileFault systemFault(FaultKind kind, int error, long holder = 0, std::string reason = {});

/// The fault with the path it struck.
inline FileFault withPath(FileFault fault, std::string path) {
  fault.path = std::move(path);
  return fault;
}

/// The owner and group as a message names them, "NAME:GROUP (UID:GID)", the names as
/// /etc/passwd and /etc/group give them (the numbers alone where they give none).
std::string ownerName(uid_t user, gid_t group);

/// Throws systemFault(kind, error, 0, reason).
[[noreturn]] void throwFault(FaultKind kind, int error, std::string reason = {});

}  // namespace quillmar
