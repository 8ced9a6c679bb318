// SPDX-License-Identifier: ISC
// replacement.h -- the Windows steps of a commit: new files, ReplaceFileW with a backup, directory locks
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/windows/path_lookup.h"
#include "platform/windows/system.h"

namespace quillmar {

/// The new contents of one target file until they take its place: a new file ".NAME.PID.HEX"
/// beside the target, put in place by ReplaceFileW, which keeps the old file under a backup
/// name, or for a target that does not exist yet by MoveFileExW with MOVEFILE_WRITE_THROUGH.
/// Whatever is not committed is removed when the replacement goes away.
class Replacement {
 public:
  /// Checks that the target is a regular file that may be written and replaced (opened for
  /// reading, writing and deletion while sharing everything, so that a program that holds it
  /// without sharing deletion is a lock conflict now rather than at the commit), or that it
  /// does not exist; then creates the new file, registered for removal on interruption.
  explicit Replacement(WidePath target);
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  /// The file replaced, or the directory and name of a target still to be created.
  const FileIdentity& identity() const { return identity_; }

  const std::wstring& directory() const { return directory_; }
  const FileIdentity& directoryIdentity() const { return directoryIdentity_; }
  const std::wstring& targetName() const { return name_; }
  const std::string& shownPath() const { return target_.shown; }

  void write(const char* bytes, std::size_t n);
  std::uint64_t size();

  /// Flushes the new file to the medium (FlushFileBuffers) and closes it.
  void flush();

  /// Chooses the backup name under which the replace keeps the old target (a target still to
  /// be created needs none); answers that there is a way back.
  bool keepBackup();

  /// Puts the new file in place of the target.
  void replace();

  /// Gives a replaced target back what it held, from the backup (or removes a target that
  /// did not exist before); answers whether the target holds what it held. A backup that could
  /// not be put back stays where backupPath says.
  bool restoreBackup() noexcept;

  /// The backup's path, for messages; empty for a target still to be created.
  std::string backupPath() const;

  /// Ends a commit that succeeded: removes the backup.
  void dropBackup() noexcept;

  /// Removes whatever was not committed, leaving the target as it was.
  void discard() noexcept;

  /// What it made and could not remove again: "PATH: cannot be removed: REASON".
  const std::vector<std::string>& leftBehind() const { return leftBehind_; }

 private:
  void checkTarget();
  void noteLeftBehind(const std::wstring& path) noexcept;
  void createNewFile();

  WidePath target_;
  std::wstring directory_;
  std::wstring name_;
  FileIdentity identity_;
  FileIdentity directoryIdentity_;
  bool targetExists_ = false;
  Handle file_;
  std::wstring newPath_;
  std::wstring backupPath_;
  std::uint64_t written_ = 0;
  bool applied_ = false;
  bool settled_ = false;
  std::vector<std::string> leftBehind_;
};

/// The name of a new file or backup beside the target NAME: ".NAME.PID.HEX", PID this process
/// and HEX made of the performance counter and the attempt.
std::wstring temporaryName(std::wstring_view targetName, unsigned attempt);

/// The process whose temporary of the target the name is, when it has the pattern of
/// temporaryName (the target's name matched without regard to letter case); 0 otherwise.
DWORD temporaryOwnerProcess(std::wstring_view name, std::wstring_view targetName);

/// Removes from the directory of each replacement the temporaries of its target that a
/// process left which no longer runs; never fails.
void removeStaleTemporaries(const std::vector<Replacement*>& replacements) noexcept;

/// One replacement for each distinct directory, in the order of the directories' identity.
std::vector<const Replacement*> distinctDirectories(const std::vector<Replacement*>& replacements);

/// The directories of a commit, locked against the commits of other runs by a named mutex for
/// each ("Global\quillmar-commit-VOLUME-INDEX"), in one order, for at most thirty seconds in
/// all before a lockConflict with nothing changed.
class CommitLocks {
 public:
  explicit CommitLocks(std::vector<const Replacement*> directories) : directories_(std::move(directories)) {}
  CommitLocks(const CommitLocks&) = delete;
  CommitLocks& operator=(const CommitLocks&) = delete;
  ~CommitLocks();

  void lockAll();

 private:
  std::vector<const Replacement*> directories_;
  std::vector<HANDLE> held_;
};

}  // namespace quillmar
