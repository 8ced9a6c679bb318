// SPDX-License-Identifier: ISC
// path_walk.h -- a path followed one component at a time, with its links and letter case
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/posix/system.h"

namespace quillmar {

/// Where a path leads, found one component at a time through directory descriptors, so that no
/// component can be swapped for another between its check and its use.
struct WalkedPath {
  Descriptor directory;            // the directory holding the last component; none: the working directory
  bool directoryReadable = false;  // whether directory was opened for reading (listing, locking, syncing)
  std::string shownDirectory;      // that directory as a path (links followed, names matched), "" for the working one
  std::string name;                // the last component as it exists, or as given when it does not exist
  bool exists = false;
  struct stat info {};      // the last component's own status when it exists; never a symbolic link
  std::string foreignLink;  // the first symbolic link on the way that belongs to neither this user nor root

  /// The directory for the *at() calls.
  int at() const { return directory.valid() ? directory.get() : AT_FDCWD; }

  /// The whole path as walked.
  std::string shown() const;
};

/// Walks a normalized path (slashes only) from the working directory, or from the root when it
/// begins with a slash. Every symbolic link is followed, and the first one that belongs to
/// neither the user (uid) nor root is noted, for callers that must not write through it. A name
/// that does not exist exactly as given is matched without regard to the case of the letters a
/// to z against the entries that belong to the user or to root; an exact name always wins.
/// With readableDirectory the directory of the last component is opened for reading when
/// permissions allow it.
///
/// Throws FileFault: missingDirectory when a directory on the way does not exist or is a file;
/// accessRefused when a directory cannot be searched, or when a name matches several entries
/// (the reason names them); other after too many symbolic links.
WalkedPath walkPath(std::string path, uid_t user, bool readableDirectory);

}  // namespace quillmar
