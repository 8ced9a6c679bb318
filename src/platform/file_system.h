// SPDX-License-Identifier: ISC
// file_system.h -- the files a run reads and replaces, one object per open file, as each system gives them
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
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

/// What an open file is, to tell whether two opens reach the same file (through links or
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

/// Where an open file is and what it is, as the file system found it: its identity, and its
/// path as resolved (names matched, links followed), for messages. Each system's open files
/// record both as they open.
class OpenedFile {
 public:
  OpenedFile(const OpenedFile&) = delete;
  OpenedFile& operator=(const OpenedFile&) = delete;

  const FileIdentity& identity() const { return identity_; }
  const std::string& path() const { return path_; }

 protected:
  OpenedFile() = default;
  ~OpenedFile() = default;

  FileIdentity identity_;
  std::string path_;
};

/// A regular file open for reading; closed when it goes away. Every failure is thrown as a
/// FileFault.
class FileReader : public OpenedFile {
 public:
  virtual ~FileReader() = default;

  /// Reads up to n bytes at the offset (counted from 0) in one request; returns the count read.
  virtual std::size_t readAt(std::uint64_t offset, char* destination, std::size_t n) = 0;

  /// The length of the file in bytes.
  virtual std::uint64_t size() = 0;

  /// Closes the file, reporting a failure to do so; it counts as closed all the same.
  virtual void close() = 0;

 protected:
  FileReader() = default;
};

/// What one try at a commit's lock found: taken, or held by another run (its process when the
/// system can tell, 0 otherwise).
struct LockAttempt {
  enum class Outcome { taken, held };
  Outcome outcome = Outcome::taken;
  long holder = 0;
};

/// What the name of a temporary beside a target tells: whether it is one, whether it is a
/// backup of the target (kept only during a commit) rather than a new file, and the process of
/// the run that made it where the name carries one (0 otherwise).
struct TemporaryOwner {
  bool temporary = false;
  bool backup = false;
  unsigned long process = 0;
};

/// The directory that holds the target of a replacement, as a commit uses it: the lock that
/// keeps the commits of other runs to the same directory out, which every run that writes the
/// bulletins there takes and nobody else can hold; the listing in which the new files that
/// ended runs left behind are found; and the flush that makes its renames durable.
class ReplacementDirectory : public OpenedFile {
 public:
  virtual ~ReplacementDirectory() = default;

  /// Records what the directory is and where, once the replacement that holds it has found it.
  void record(FileIdentity identity, std::string path) {
    identity_ = std::move(identity);
    path_ = std::move(path);
  }

  /// Whether names in it match without regard to the case of the letters a to z.
  bool namesIgnoreCase() const { return namesIgnoreCase_; }

  /// Whether the system tells which process holds a commit lock, so that a wait can tell one
  /// holder that keeps the lock from several runs that hand it on.
  bool tellsLockHolders() const { return tellsLockHolders_; }

  /// Tries once, without waiting, to take the commit lock of the directory for this run. A lock
  /// that cannot be had at all (one that this user may not take, that is no lock, or that the
  /// file system cannot lock) is refused with a FileFault that names it and says why, and
  /// nothing is changed: the commit is never made without it.
  virtual LockAttempt tryLock() = 0;

  /// Lets the commit lock go, when it was taken; never fails.
  virtual void unlock() noexcept = 0;

  /// The fault of a commit lock that another run, the process holder when known, held longer
  /// than a commit may wait: a lockConflict that says who holds it, in the system's words.
  virtual FileFault lockHeldFault(long holder) = 0;

  /// Hands visit the name of every entry that may be a temporary of one of the targets (their
  /// names in this directory), backups only with backups: every entry of the directory, or,
  /// where the directory keeps count of the slots that runs took for their new files (see
  /// slotName in platform/temporaries.h), the names of those slots alone, so that a directory
  /// of many files is not read whole. A directory that cannot be read hands none.
  virtual void forEachName(std::span<const std::string_view> targets, bool backups,
                           const std::function<void(std::string_view)>& visit) noexcept = 0;

  /// Makes the replacements made in it reach the medium; a directory that cannot be flushed
  /// where the system keeps no way to is passed over.
  virtual void flush() = 0;

 protected:
  ReplacementDirectory(bool namesIgnoreCase, bool tellsLockHolders)
      : namesIgnoreCase_(namesIgnoreCase), tellsLockHolders_(tellsLockHolders) {}

 private:
  bool namesIgnoreCase_;
  bool tellsLockHolders_;
};

/// The new contents of one target file until a commit puts them in its place, and the steps of
/// that commit for this one file, which commitReplacements (runtime/commit.h) orders. The new
/// contents go to a new file beside the target, or, where the system finds that the target
/// must be rewritten where it stands, are held to be written over it. Whatever was not
/// committed is removed when the replacement goes away (discard). Every failure is thrown as a
/// FileFault.
class Replacement : public OpenedFile {
 public:
  virtual ~Replacement() = default;

  /// The directory of the target.
  virtual ReplacementDirectory& directory() = 0;

  /// The target's name in its directory, as it exists or as given when it does not.
  const std::string& targetName() const { return targetName_; }

  /// Whether the target will be rewritten where it stands rather than replaced by a new file,
  /// as decided when it was opened, or where the system decides it at the commit (by who holds
  /// the target then), as keepBackup decided it last.
  virtual bool rewritesInPlace() const = 0;

  /// Appends all n bytes; a medium that takes fewer throws diskFull.
  virtual void write(const char* bytes, std::size_t n) = 0;

  /// The length of the new contents in bytes.
  virtual std::uint64_t size() = 0;

  /// Makes the new contents reach the medium; they stay pending for the commit.
  virtual void flush() = 0;

  /// Keeps a way back to what the target holds now (a target still to be created needs none);
  /// answers whether there is one. Called under the commit lock for every target before any is
  /// changed, it may refuse a target that cannot be replaced now (another program holds it, say)
  /// with a FileFault, leaving everything as it was.
  virtual bool keepBackup() = 0;

  /// Puts the new contents in place of the target.
  virtual void replace() = 0;

  /// Gives a target that replace changed, wholly or in part, back what it held, where
  /// keepBackup kept a way back; nothing for a target that replace did not change. Answers
  /// whether the target holds what it held before the commit. One that could not be given it
  /// back keeps its backup, where backupPath names it, for good: no later step removes it.
  virtual bool restoreBackup() noexcept = 0;

  /// Where the backup that keepBackup kept lies, for messages; empty when it is no file.
  virtual std::string backupPath() = 0;

  /// Ends a replacement that took its place: drops the backup; never fails.
  virtual void dropBackup() noexcept = 0;

  /// Removes whatever was not committed, leaving the target as it was; never fails.
  virtual void discard() noexcept = 0;

  /// Removes the entry of the directory named name, a new file or backup of this target that
  /// another run made (see temporaryOwner in platform/temporaries.h), when that run has ended
  /// and this user may remove what it left; never fails. Whether a new file's run has ended is
  /// told by what every run that shares the directory sees (a run marks its new files while
  /// it lives), never by the process number alone, which another machine or process namespace
  /// gives to another process. A backup is named only while this run holds the commit lock,
  /// when no other run can be in the midst of its commit.
  virtual void removeIfAbandoned(std::string_view name, TemporaryOwner owner) noexcept = 0;

  /// What it made and could not remove again, each as "PATH: cannot be removed: REASON".
  const std::vector<std::string>& leftBehind() const { return leftBehind_; }

  /// What the new file could not be given of the target's own (its owner and group, say), each
  /// as "PATH: WHAT", for the run to report.
  const std::vector<std::string>& shortfalls() const { return shortfalls_; }

 protected:
  Replacement() = default;

  /// Notes a file it made at the path that it could not remove, and why.
  void noteLeftBehind(const std::string& path, const std::string& reason) noexcept;

  /// Notes what the new file could not be given.
  void noteShortfall(const std::string& what) noexcept;

  std::string targetName_;

 private:
  std::vector<std::string> leftBehind_;
  std::vector<std::string> shortfalls_;
};

/// The file system of the system the run is on. Paths are resolved as the run names them:
/// either separator, and a name that does not exist exactly as given matched without regard to
/// the case of the letters a to z where the system's own rules allow (each system says which
/// entries may be taken so). Every failure is thrown as a FileFault.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// Opens an existing regular file for reading. With createIfMissing a missing file is
  /// created empty first. A file that another program holds exclusively is refused with
  /// lockConflict.
  virtual std::unique_ptr<FileReader> openForReading(const std::string& path, bool createIfMissing) = 0;

  /// Checks that the file at path may be replaced and opens its replacement, empty.
  virtual std::unique_ptr<Replacement> openReplacement(const std::string& path) = 0;
};

/// One replacement in each distinct directory among them, in the order of the directories'
/// identities, so that runs that lock the same directories lock them in the same order.
std::vector<Replacement*> oneInEachDirectory(std::span<Replacement* const> replacements);

}  // namespace quillmar
