// SPDX-License-Identifier: ISC
// file_system.h -- the files a run reads and replaces, as every system offers them
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quillmar {

/// The kinds of failure the file system reports; the channel layer turns each into the
/// error number that fits the operation.
enum class FaultKind {
  missingFile,         // the file does not exist
  missingDirectory,    // a directory on the path does not exist
  lockConflict,        // another program holds the file or a lock on it
  writeProtected,      // the medium is read-only
  accessRefused,       // any other refusal (permissions, a read-only file)
  isDirectory,         // the path names a directory
  notRegularFile,      // the path names a device, FIFO or socket
  noHandleLeft,        // the process or system has no file handle left
  directoryFull,       // the directory or file system can take no further entry
  diskFull,            // the medium took fewer bytes than were written
  deviceFault,         // a write fault of the medium
  ioError,             // a read or write failure of the medium
  driveNotReady,       // the drive holds no medium, or is not ready
  unrecognisedMedium,  // the medium's format is not recognised
  positionRefused,     // a positioning request the file system refuses
  outOfMemory,         // no memory for the request
  other,               // anything else
};

/// A failure of a file-system operation: its kind, the system's own error code behind it when
/// there is one (0 otherwise), for a lock conflict the process that holds the lock when it is
/// known (0 otherwise), why it failed in the system's words (empty when the system gave none),
/// and for a refused open the path as far as it was resolved, the rest as given (empty when
/// the file system resolves nothing).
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
/// other spellings): the volume and the file's number on it (up to 128 bits), or for a
/// replacement of a file that does not exist yet, those of its directory together with its
/// name. Identities are ordered, so that directories can be taken in one order by every run.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::array<std::uint64_t, 2> file{};  // the low 64 bits first
  std::string newName;                  // the name of a file yet to be created; empty for an existing file

  bool operator==(const FileIdentity&) const = default;
  bool operator<(const FileIdentity& other) const {
    return std::tie(volume, file, newName) < std::tie(other.volume, other.file, other.newName);
  }
};

/// The file system as the channels see it. Every failure is thrown as a FileFault.
///
/// Paths are resolved as the run names them: backslashes are separators, and a component that
/// does not exist as given is matched without regard to letter case against the entries that
/// belong to this user or to root (an exact name wins; several candidates are refused).
///
/// Bulletin files are never written piecemeal: openReplacement writes to a new file beside the
/// target (or, where the directory refuses new files, to memory, for a rewrite in place). The
/// commit that puts them in place of their targets as one is made of the steps below, each for
/// one replacement, in the order that commitReplacements (runtime/commit.h) gives them.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// Opens an existing regular file for reading. With createIfMissing a missing file is
  /// created empty first. A file that another program holds exclusively is refused with
  /// lockConflict.
  virtual FileHandle openForReading(const std::string& path, bool createIfMissing) = 0;

  /// Checks that the file at path may be replaced and opens a new, empty file that will take
  /// its place at the commit.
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

  // --- the steps of a commit --------------------------------------------------------------

  /// Removes the new files and backups that runs which no longer exist left beside the
  /// targets of the replacements; never fails.
  virtual void removeStaleTemporaries(std::span<const FileHandle> replacements) noexcept = 0;

  /// Flushes each replacement to the medium, then keeps other runs from committing to the same
  /// targets and holds off the interruptions that would end the run, until endCommit. A target
  /// that another run is committing to is waited for (at most 30 seconds in all), then refused
  /// with lockConflict before anything was changed.
  virtual void beginCommit(std::span<const FileHandle> replacements) = 0;

  /// Lets other runs commit again and interruptions reach the run; never fails.
  virtual void endCommit() noexcept = 0;

  /// Keeps a way back to what the replacement's target holds now (a target still to be
  /// created needs none); answers whether there is one.
  virtual bool keepBackup(FileHandle replacement) = 0;

  /// Puts the replacement in place of its target.
  virtual void replace(FileHandle replacement) = 0;

  /// Gives a target that replace changed, wholly or in part, back what it held, where
  /// keepBackup kept a way back; nothing for a target that replace did not change. Answers
  /// whether the target holds what it held before the commit. One that could not be given it
  /// back keeps its backup, where backupPath names it, for good: no later step removes it.
  virtual bool restoreBackup(FileHandle replacement) noexcept = 0;

  /// Where the backup that keepBackup kept lies, for messages; empty when it is no file.
  virtual std::string backupPath(FileHandle replacement) = 0;

  /// Ends a replacement that took its place: drops the backup; never fails.
  virtual void dropBackup(FileHandle replacement) noexcept = 0;

  /// Makes the replacements made so far reach the medium (their directories flushed).
  virtual void flushDirectories(std::span<const FileHandle> replacements) = 0;

  /// What the replacements made and could not remove again when they were discarded or their
  /// backups dropped, each as "PATH: cannot be removed: REASON", for the run to report.
  virtual std::vector<std::string> leftBehind() = 0;
};

}  // namespace quillmar
