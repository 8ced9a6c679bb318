// SPDX-License-Identifier: ISC
// replacement.h -- the Windows steps of a commit for one bulletin: new file, ReplaceFileW with a backup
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

/// The directory of a Windows replacement's target: locked against other runs' commits (see
/// commit_lock.h) and listed for what ended runs left; its renames are made durable by the
/// replacements themselves (ReplaceFileW, MOVEFILE_WRITE_THROUGH), since a directory cannot be
/// flushed by a program that is not an administrator.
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
  Handle lock_;         // the commit lock of the directory, once tried
  bool owned_ = false;  // whether this run holds it
};

/// The new contents of one target file until they take its place: a new file (see
/// temporaryName) beside the target, put in place by ReplaceFileW, which keeps the old file
/// under a backup name, or for a target that does not exist yet by MoveFileExW with
/// MOVEFILE_WRITE_THROUGH. Whatever is not committed is removed when the replacement goes away.
class WindowsReplacement : public Replacement {
 public:
  /// Checks that the target is a regular file that may be written and replaced (opened for
  /// reading, writing and deletion while sharing everything, so that a program that holds it
  /// without sharing deletion is a lock conflict now rather than at the commit), or that it
  /// does not exist; then creates the new file, registered for removal on interruption.
  explicit WindowsReplacement(WidePath target);
  ~WindowsReplacement() override;
  WindowsReplacement(const WindowsReplacement&) = delete;
  WindowsReplacement& operator=(const WindowsReplacement&) = delete;

  ReplacementDirectory& directory() override { return directory_; }

  /// A directory that refuses the new file refuses the replacement: there is no rewrite in
  /// place.
  bool rewritesInPlace() const override { return false; }
  void write(const char* bytes, std::size_t n) override;
  std::uint64_t size() override;

  /// Flushes the new file to the medium (FlushFileBuffers) and closes it.
  void flush() override;

  /// Chooses the backup name under which the replace keeps the old target (a target still to
  /// be created needs none); there is always a way back.
  bool keepBackup() override;
  void replace() override;

  /// From the backup, or by removing a target that did not exist before.
  bool restoreBackup() noexcept override;
  std::string backupPath() override;
  void dropBackup() noexcept override;
  void discard() noexcept override;

  /// A temporary of the pattern is removed when its process no longer runs.
  void removeIfAbandoned(std::string_view name, TemporaryOwner owner) noexcept override;

  /// The target's directory, as a long-form path without its last separator.
  const std::wstring& directoryPath() const { return directoryPath_; }

 private:
  void checkTarget();
  void createNewFile();
  std::wstring beside(std::string_view name) const;

  WidePath target_;
  std::wstring directoryPath_;
  WindowsReplacementDirectory directory_{*this};
  bool targetExists_ = false;
  Handle file_;
  std::wstring newPath_;
  std::wstring backupPath_;
  std::uint64_t written_ = 0;
  bool applied_ = false;
  bool settled_ = false;
};

}  // namespace quillmar
