// SPDX-License-Identifier: ISC
// path_lookup.h -- a path followed one component at a time, with its links and letter case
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
  std::string shownDirectory;      // that directory as a path (links followed, names matched); "" for the
                                   // working directory when its own path is not known
  std::string name;                // the last component as it exists, or as given when it does not exist
  bool exists = false;
  struct stat info {};          // the last component's own status when it exists; never a symbolic link
  std::string foreignLink;      // the first symbolic link on the way that belongs to neither this user nor root
  std::string passedOver;       // the first entry of another user that a match without case passed over
  std::string passedOverOwner;  // its owner and group, as ownerName gives them

  /// The directory for the *at() calls.
  int at() const { return directory.valid() ? directory.get() : AT_FDCWD; }

  /// The whole path as walked.
  std::string shown() const;
};

/// Walks a normalized path (slashes only) from the working directory, or from the root when it
/// begins with a slash. A relative path is shown under workingDirectory, the working
/// directory's own path ("" when it is not known, and the path is shown as given); the walk
/// itself starts at the working directory all the same. Every symbolic link is followed,
/// unless it has more than one hard link (a second name that anyone could have given it), and
/// the first one that belongs to neither the user (uid) nor root is noted, for callers that
/// must not write through it. A name that exists exactly as given is that entry, whoever owns
/// it; one that does not is matched without regard to the case of the letters a to z against
/// the entries that belong to the user, to root or to the directory's owner (who could have put
/// any entry under the name as given too), and the first entry of another user passed over is
/// noted with its owner. With readableDirectory the directory of the last component is opened for
/// reading when permissions allow it.
///
/// Throws FileFault: missingDirectory when a directory on the way does not exist or is a file
/// (the reason names an entry of another user passed over); accessRefused when a directory
/// cannot be searched, when a name matches several entries (the reason names them), or at a
/// symbolic link with several hard links; other after too many symbolic links.
WalkedPath walkPath(std::string path, uid_t user, bool readableDirectory, const std::string& workingDirectory);

/// What a refusal of a missing name adds when the walk passed over an entry of another user
/// ("; PATH belongs to another user and is not taken for it"), or "" when it passed over none.
std::string passedOverNote(const std::string& passedOver);

/// The same, naming the owner of the entry passed over, for a walk that passed over one.
std::string passedOverOwnerNote(const WalkedPath& walked);

}  // namespace quillmar
