// SPDX-License-Identifier: ISC
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quillmar {

/// Hands the name of every entry of the directory, "." and ".." included, to visit, from the
/// directory's start; returns false when the directory cannot be read. The descriptor must be
/// open for reading; it is left open, and where it stands in the directory is not defined.
template <class Visit>
bool forEachEntry(int directory, Visit&& visit) {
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
}

}  // namespace quillmar
