// SPDX-License-Identifier: ISC
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace quillmar {

/// The kinds of failure the file system reports; the channel layer turns each into the
/// error number that fits the operation.
enum class FaultKind {
  missingFile,       // the file does not exist
  missingDirectory,  // a directory on the path does not exist
  lockConflict,      // another program holds the file or a lock on it
  writeProtected,    // the medium is read-only
  accessRefused,     // any other refusal (permissions, a read-only file)
  isDirectory,       // the path names a directory
  notRegularFile,    // the path names a device, FIFO or socket
  noHandleLeft,      // the process or system has no file handle left
  directoryFull,     // the directory or file system can take no further entry
  diskFull,          // the medium took fewer bytes than were written
  deviceFault,       // a write fault of the medium
  ioError,           // a read or write failure of the medium
  positionRefused,   // a positioning request the file system refuses
  outOfMemory,       // no memory for the request
  other,             // anything else
};

/// A failure of a file-system operation: its kind, the system's error number (errno) behind
/// it when there is one (0 otherwise), for a lock conflict the process that holds the lock
/// when it is known (0 otherwise), a reason in words where the error number cannot say it
/// (empty otherwise), and for a refused open the path as far as it was resolved, the rest as
/// given (empty when the file system resolves nothing).
struct FileFault {
  explicit FileFault(FaultKind kind, int error = 0, long holder = 0, std::string reason = {})
      : kind(kind), error(error), holder(holder), reason(std::move(reason)) {}

  FaultKind kind;
  int error;
  long holder;
  std::string reason;
  std::string path;
};

/// An open file of a FileSystem; valid from its open to its close.
using FileHandle = int;

/// What an open file is, to tell whether two handles reach the same file (through links or
/// other spellings): the device and inode of the file, or for a replacement of a file that
/// does not exist yet, those of its directory together with its name.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string newName;  // the name of a file yet to be created; empty for an existing file

  bool operator==(const FileIdentity&) const = default;
};

/// The file system as the channels see it. Every failure is thrown as a FileFault.
///
/// Paths are resolved as the run names them: backslashes are separators, and a component that
/// does not exist as given is matched without regard to letter case against the entries that
/// belong to this user or to root (an exact name wins; several candidates are refused).
///
/// Bulletin files are never written piecemeal: openReplacement writes to a new file beside the
/// target (or, where the directory refuses new files, to memory, for a rewrite in place), and
/// commitReplacements puts every such file in place of its target as one: either all of them
/// take their targets' places or, after a failure, every target keeps what it held.
/// discardReplacements removes them, leaving every target as it was.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// Opens an existing regular file for reading. With createIfMissing a missing file is
  /// created empty first. A file that another program holds exclusively is refused with
  /// lockConflict.
  virtual FileHandle openForReading(const std::string& path, bool createIfMissing) = 0;

  /// Checks that the file at path may be replaced and opens a new, empty file that will take
  /// its place on commitReplacements.
  virtual FileHandle openReplacement(const std::string& path) = 0;

  /// What the handle reaches; for a replacement, the file it replaces.
  virtual FileIdentity identity(FileHandle handle) = 0;

  /// The path of the handle's file as the file system resolved it (names matched, links
  /// followed), for messages.
  virtual const std::string& resolvedPath(FileHandle handle) = 0;

  /// Whether the replacement will rewrite its target in place, its directory refusing the
  /// new file that would otherwise take the target's place.
  virtual bool rewritesInPlace(FileHandle handle) = 0;

  /// Reads up to n bytes at the offset (counted from 0) in one request; returns the count read.
  virtual std::size_t readAt(FileHandle handle, std::uint64_t offset, char* destination, std::size_t n) = 0;

  /// Appends all n bytes; a medium that takes fewer throws diskFull.
  virtual void write(FileHandle handle, const char* bytes, std::size_t n) = 0;

  /// The length of the file in bytes.
  virtual std::uint64_t size(FileHandle handle) = 0;

  /// Closes the file; a replacement is flushed to the medium first and stays pending.
  virtual void close(FileHandle handle) = 0;

  /// Closes the file and, for a replacement, removes what it wrote, leaving its target as it
  /// was; never fails.
  virtual void abandon(FileHandle handle) noexcept = 0;

  /// Puts every pending replacement in place of its target, all of them or, when one fails,
  /// none (the fault is thrown after every target was given back what it held). A target
  /// that another run is replacing at the same moment is waited for a few seconds, then
  /// refused with lockConflict before anything was changed.
  virtual void commitReplacements() = 0;

  /// Removes every pending replacement (closing it first when it is still open); never fails.
  virtual void discardReplacements() noexcept = 0;
};

}  // namespace quillmar
