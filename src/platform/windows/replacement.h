// SPDX-License-Identifier: ISC
// replacement.h -- the Windows steps of a commit for one bulletin: new file, atomic rename or ReplaceFileW, or rewrite
// in place
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/windows/path_lookup.h"
#include "platform/windows/system.h"

namespace quillmar {

class WindowsReplacement;

/// The directory of a Windows replacement's target: locked against other runs' commits through
/// its lock file (see commit_lock.h) and listed for what ended runs left; its renames are made
/// durable by the renames themselves (MOVEFILE_WRITE_THROUGH, ReplaceFileW), since a directory
/// cannot be flushed by a program that is not an administrator.
class WindowsReplacementDirectory : public ReplacementDirectory {
 public:
  explicit WindowsReplacementDirectory(const WindowsReplacement& replacement)
      : ReplacementDirectory(true, false), replacement_(replacement) {}

  LockAttempt tryLock() override;
  void unlock() noexcept override;
  FileFault lockHeldFault(long holder) override;
  /// Every entry: the directory keeps no count of slots.
  void forEachName(std::span<const std::string_view> targets, bool backups,
                   const std::function<void(std::string_view)>& visit) noexcept override;
  void flush() override {}

 private:
  const WindowsReplacement& replacement_;
  Handle lock_;         // the lock file, once opened
  bool owned_ = false;  // whether this run holds its lock
};

/// The new contents of one target file until they take its place: a new file (see
/// temporaryName) beside the target, kept open and marked as this run's from its creation
/// until the commit ends. What the commit does with it is decided under the commit lock, when
/// every target is checked before any is changed (keepBackup):
/// - a target that does not exist then: the new file is moved in (MOVEFILE_WRITE_THROUGH);
/// - a target that every holder shares for deletion: a hard link to it is kept as the backup
///   and the new file takes its name in one step, renamed through its own handle with POSIX
///   semantics (FileRenameInfoEx) where the file system offers it, which no reader sees
///   missing, by MoveFileExW where the target is not open, and by ReplaceFileW (two renames,
///   the old file kept under a backup name) elsewhere;
/// - a target that a reader holds open sharing reading and writing but not deletion: rewritten
///   in place (a write open sharing reading and writing, the whole new contents, the end set,
///   flushed), with its old contents kept in memory; it has no backup file and so goes last;
/// - a target held without sharing writing: refused as a lock conflict, nothing changed.
/// A rollback gives every target its old contents and every new file its own name back, so
/// that the commit can be made again.
class WindowsReplacement : public Replacement {
 public:
  /// Checks that the target is a regular file that may be written (opened for writing while
  /// sharing everything, so that a program that holds it without sharing writing is a lock
  /// conflict now rather than at the commit), or that it does not exist; then creates the new
  /// file, registered for removal on interruption.
  explicit WindowsReplacement(WidePath target);
  ~WindowsReplacement() override;
  WindowsReplacement(const WindowsReplacement&) = delete;
  WindowsReplacement& operator=(const WindowsReplacement&) = delete;

  ReplacementDirectory& directory() override { return directory_; }

  /// As decided at the commit, by who holds the target then.
  bool rewritesInPlace() const override { return step_ == Step::inPlace; }
  void write(const char* bytes, std::size_t n) override;
  std::uint64_t size() override;

  /// Flushes the new file to the medium (FlushFileBuffers); it stays open.
  void flush() override;

  /// Decides the step for the target as it is now (see the class); answers false for a
  /// rewrite in place, which keeps no backup file. A target that is held, or that can no
  /// longer be replaced, is refused.
  bool keepBackup() override;
  void replace() override;

  /// From the backup, or by removing a target that did not exist before, or by rewriting the
  /// old contents; the new file gets its own name back.
  bool restoreBackup() noexcept override;
  std::string backupPath() override;
  void dropBackup() noexcept override;
  void discard() noexcept override;

  /// A backup of the pattern is removed (only under the commit lock); a new file only when no
  /// run keeps it open and marked, which an open of it without sharing and the mark's lock
  /// tell for every run on this machine and on any other that shares the directory.
  void removeIfAbandoned(std::string_view name, TemporaryOwner owner) noexcept override;

  /// The target's directory, as a long-form path (with its separator where it is the root of a
  /// drive or share).
  const std::wstring& directoryPath() const { return directoryPath_; }

  /// A handle (for its access list) of the target, or of the new file where the target does
  /// not exist: what the lock file's list is made from.
  Handle accessModel() const;

 private:
  enum class Step { create, rename, inPlace };
  enum class Method { none, posixRename, move, replaceFile, oldMovedAway };

  void checkTarget();
  void createNewFile();
  std::wstring beside(std::string_view name) const;
  std::wstring freeBackupPath(unsigned& attempt) const;
  FileFault targetRefusal(DWORD error) const;
  void renameInto();
  bool moveOver() const;
  void rewriteInPlace();
  bool putBackOldFile() noexcept;
  void deleteNewFile() noexcept;

  WidePath target_;
  std::wstring directoryPath_;
  WindowsReplacementDirectory directory_{*this};
  Handle file_;  // the new file, open and marked from its creation until the commit ends
  std::wstring newPath_;
  std::uint64_t written_ = 0;
  bool flushed_ = false;
  Step step_ = Step::create;
  Method method_ = Method::none;
  std::wstring backupPath_;  // the old file's other name, while a commit may still undo
  Handle inPlace_;           // the target, open to be rewritten in place
  std::string previous_;     // in place: what the target held
  bool applied_ = false;
  bool settled_ = false;
};

}  // namespace quillmar
