// SPDX-License-Identifier: ISC
// disk.h -- the Windows file system: files read while sharing everything, and the bulletins' replacements
#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/windows/system.h"

namespace quillmar {

/// A regular file open for reading through its handle.
class WindowsFileReader : public FileReader {
 public:
  WindowsFileReader(Handle file, std::string path);

  std::size_t readAt(std::uint64_t offset, char* destination, std::size_t n) override;
  std::uint64_t size() override;
  void close() override;

 private:
  Handle file_;
};

/// The real file system over the Win32 calls, with paths in the long "\\?\" form (see
/// code_page.h for how their bytes become UTF-16). Names are matched without regard to letter
/// case by the file system itself.
///
/// A file is read while sharing reading, writing and deletion, so that the run never keeps
/// the board software from its own files; a file that another program holds without sharing
/// reading (ERROR_SHARING_VIOLATION), or a range of which it has locked (ERROR_LOCK_VIOLATION),
/// is a lock conflict, and the Restart Manager is asked who holds it.
///
/// Replacements (see WindowsReplacement) are new files beside their targets, flushed with
/// FlushFileBuffers when closed and put in place with ReplaceFileW on commit.
class WindowsFileSystem : public FileSystem {
 public:
  WindowsFileSystem() = default;
  WindowsFileSystem(const WindowsFileSystem&) = delete;
  WindowsFileSystem& operator=(const WindowsFileSystem&) = delete;
  ~WindowsFileSystem() override = default;

  std::unique_ptr<FileReader> openForReading(const std::string& path, bool createIfMissing) override;
  std::unique_ptr<Replacement> openReplacement(const std::string& path) override;
};

}  // namespace quillmar
