// SPDX-License-Identifier: ISC
// disk.h -- the Windows file system: files read while sharing everything, and the bulletins' replacements
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/windows/interruptions.h"
#include "platform/windows/replacement.h"
#include "platform/windows/system.h"

namespace quillmar {

/// The real file system over the Win32 calls, with paths in the long "\\?\" form (see
/// code_page.h for how their bytes become UTF-16). Names are matched without regard to letter
/// case by the file system itself.
///
/// A file is read while sharing reading, writing and deletion, so that the run never keeps
/// the board software from its own files; a file that another program holds without sharing
/// reading (ERROR_SHARING_VIOLATION), or a range of which it has locked (ERROR_LOCK_VIOLATION),
/// is a lock conflict, and the Restart Manager is asked who holds it.
///
/// Replacements (see Replacement) are new files beside their targets, flushed with
/// FlushFileBuffers when closed and put in place with ReplaceFileW on commit.
class WindowsFileSystem : public FileSystem {
 public:
  WindowsFileSystem() { files_.reserve(4); }
  WindowsFileSystem(const WindowsFileSystem&) = delete;
  WindowsFileSystem& operator=(const WindowsFileSystem&) = delete;
  ~WindowsFileSystem() override = default;

  FileHandle openForReading(const std::string& path, bool createIfMissing) override;
  FileHandle openReplacement(const std::string& path) override;
  FileIdentity identity(FileHandle handle) override;
  const std::string& resolvedPath(FileHandle handle) override;
  bool rewritesInPlace(FileHandle handle) override;
  std::size_t readAt(FileHandle handle, std::uint64_t offset, char* destination, std::size_t n) override;
  void write(FileHandle handle, const char* bytes, std::size_t n) override;
  std::uint64_t size(FileHandle handle) override;
  void close(FileHandle handle) override;
  void abandon(FileHandle handle) noexcept override;
  void removeStaleTemporaries(std::span<const FileHandle> replacements) noexcept override;
  void beginCommit(std::span<const FileHandle> replacements) override;
  void endCommit() noexcept override;
  bool keepBackup(FileHandle replacement) override;
  void replace(FileHandle replacement) override;
  bool restoreBackup(FileHandle replacement) noexcept override;
  std::string backupPath(FileHandle replacement) override;
  void dropBackup(FileHandle replacement) noexcept override;
  void flushDirectories(std::span<const FileHandle> replacements) override;
  std::vector<std::string> leftBehind() override;

 private:
  struct OpenFile {
    Handle file;
    std::unique_ptr<Replacement> replacement;
    FileIdentity identity;
    std::string path;  // as made whole
  };

  OpenFile& fileOf(FileHandle handle);
  Replacement& replacementOf(FileHandle handle);
  std::vector<Replacement*> replacementsOf(std::span<const FileHandle> handles);
  FileHandle adopt(OpenFile file);

  std::vector<OpenFile> files_;
  // While a commit is made: the locks of its directories, and the interruptions held off.
  std::optional<CommitLocks> locks_;
  std::optional<std::unique_lock<std::recursive_mutex>> interruptsHeld_;
};

}  // namespace quillmar
