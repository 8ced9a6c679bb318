// SPDX-License-Identifier: ISC
// disk.h -- the POSIX file system: files read, held files, and the bulletins' replacements
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/posix/system.h"

namespace quillmar {

/// A regular file open for reading through its descriptor, whose length when it was opened is
/// given. A read that stops short at that length or past it has met the end, and the next read
/// from there answers 0 without asking the system again.
class PosixFileReader : public FileReader {
 public:
  PosixFileReader(Descriptor file, FileIdentity identity, std::string path, std::uint64_t length);

  std::size_t readAt(std::uint64_t offset, char* destination, std::size_t n) override;
  std::uint64_t size() override;
  void close() override;

 private:
  Descriptor file_;
  std::uint64_t openedLength_;
  std::uint64_t knownEnd_ = UINT64_MAX;  // where a read met the end; none yet
};

/// The real file system over POSIX calls.
///
/// Paths are walked one component at a time through directory descriptors, a relative one from
/// the working directory (see path_lookup.h for how names are matched and links followed).
/// Every path reported (resolved paths, and the paths of failures, backups and files left
/// behind) is absolute: a relative one is shown under the working directory's path, read once,
/// the first time a relative path is met. When that path cannot be told (the directory
/// removed, say), a relative path is shown as given. A path that is to be written or created
/// through is refused when a symbolic link on it belongs to neither this user nor root. A file
/// is held by another program when another process has an exclusive flock(2) lock or an fcntl
/// write lock on it; such a file is refused for reading without taking or waiting for any lock.
///
/// Replacements (see PosixReplacement) are new files beside their targets, flushed with fsync
/// when closed and renamed over the targets on commit.
class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem();
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;
  ~PosixFileSystem() override = default;

  std::unique_ptr<FileReader> openForReading(const std::string& path, bool createIfMissing) override;
  std::unique_ptr<Replacement> openReplacement(const std::string& path) override;

 private:
  // The directory from which a normalized path is shown: the working directory's path for a
  // relative one, "" for an absolute one.
  const std::string& shownDirectoryOf(const std::string& given);

  uid_t user_;
  gid_t group_;
  pid_t process_ = 0;                            // this process, once a replacement needs it
  std::optional<std::string> workingDirectory_;  // once read; "" when it could not be told
};

}  // namespace quillmar
