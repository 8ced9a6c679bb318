// SPDX-License-Identifier: ISC
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace quillmar {

/// The real file system over POSIX calls.
///
/// A file is held by another program when another process has an exclusive flock(2) lock
/// or an fcntl write lock on it; such a file is refused for reading without taking or
/// waiting for any lock. Replacements are created exclusively beside their target with the
/// target's permission bits (or the usual default), flushed with fsync when closed and
/// renamed over the target on commit.
class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem() = default;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;
  ~PosixFileSystem() override;

  std::string resolve(const std::string& path) override;
  FileHandle openForReading(const std::string& path, bool createIfMissing) override;
  FileHandle openReplacement(const std::string& path) override;
  std::size_t readAt(FileHandle handle, std::uint64_t offset, char* destination, std::size_t n) override;
  void write(FileHandle handle, const char* bytes, std::size_t n) override;
  std::uint64_t size(FileHandle handle) override;
  void close(FileHandle handle) override;
  void commitReplacements() override;
  void discardReplacements() noexcept override;

 private:
  struct OpenFile {
    int descriptor = -1;
    bool replacement = false;
    bool pending = false;  // a replacement not yet committed or discarded
    std::string target;
    std::string temporary;
  };

  OpenFile& fileOf(FileHandle handle);
  FileHandle adopt(OpenFile file);

  std::vector<OpenFile> files_;
};

}  // namespace quillmar
