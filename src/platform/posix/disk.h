// SPDX-License-Identifier: ISC
// disk.h -- the POSIX file system: files read, held files, and the bulletins' replacements
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/interruptions.h"
#include "platform/posix/replacement.h"
#include "platform/posix/system.h"

namespace quillmar {

/// The real file system over POSIX calls.
///
/// Paths are walked one component at a time through directory descriptors, a relative one from
/// the working directory. Every path reported (resolved paths, and the paths of failures,
/// backups and files left behind) is absolute: a relative one is shown under the working
/// directory's path, read once, the first time a relative path is met. When that path cannot be
/// told (the directory removed, say), a relative path is shown as given. A symbolic link is
/// followed everywhere, but a path that is to be written or created through is refused when a
/// link on it belongs to neither this user nor root. A file is held by another program when
/// another process has an exclusive flock(2) lock or an fcntl write lock on it; such a file is
/// refused for reading without taking or waiting for any lock.
///
/// Replacements (see Replacement) are new files beside their targets, flushed with fsync when
/// closed and renamed over the targets on commit; a run removes the new files that runs which
/// no longer exist left beside its targets.
class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem();
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;
  ~PosixFileSystem() override = default;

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
  // A file read, or the replacement of a file.
  struct OpenFile {
    Descriptor file;
    std::unique_ptr<Replacement> replacement;
    FileIdentity identity;
    std::string path;  // as resolved
  };

  OpenFile& fileOf(FileHandle handle);
  Replacement& replacementOf(FileHandle handle);
  std::vector<Replacement*> replacementsOf(std::span<const FileHandle> handles);
  FileHandle adopt(OpenFile file);
  // The directory from which a normalized path is shown: the working directory's path for a
  // relative one, "" for an absolute one.
  const std::string& shownDirectoryOf(const std::string& given);

  uid_t user_;
  gid_t group_;
  std::vector<OpenFile> files_;
  std::optional<std::string> workingDirectory_;  // once read; "" when it could not be told
  // While a commit is made: the locks of its directories, and the signals held off.
  std::optional<DirectoryLocks> locks_;
  std::optional<SignalsHeld> signalsHeld_;
};

}  // namespace quillmar
