// SPDX-License-Identifier: ISC
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/descriptor.h"
#include "platform/file_system.h"
#include "platform/replacement.h"

namespace quillmar {

/// The real file system over POSIX calls.
///
/// Paths are walked one component at a time through directory descriptors. A symbolic link is
/// followed everywhere, but a path that is to be written or created through is refused when a
/// link on it belongs to neither this user nor root. A file is held by another program when
/// another process has an exclusive flock(2) lock or an fcntl write lock on it; such a file is
/// refused for reading without taking or waiting for any lock.
///
/// Replacements (see Replacement and commitTogether) are new files beside their targets,
/// flushed with fsync when closed and renamed over the targets on commit; a run removes the
/// new files that runs which no longer exist left beside its targets.
class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem();
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;
  ~PosixFileSystem() override;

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
  void commitReplacements() override;
  void discardReplacements() noexcept override;

 private:
  // A file read, or the replacement of a file.
  struct OpenFile {
    Descriptor file;
    std::unique_ptr<Replacement> replacement;
    FileIdentity identity;
    std::string path;  // as resolved
  };

  OpenFile& fileOf(FileHandle handle);
  FileHandle adopt(OpenFile file);
  std::vector<Replacement*> pendingReplacements();
  void removeStaleTemporaries(const std::vector<Replacement*>& pending) const;

  uid_t user_;
  gid_t group_;
  std::vector<OpenFile> files_;
};

}  // namespace quillmar
