// SPDX-License-Identifier: ISC
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace quillmar {

/// A file system held in memory, for tests and fuzzing. Paths are normalized as the real one
/// does (backslashes are separators) but matched exactly. Faults are injected by marking
/// entries: a file refused a number of times as held by another program, a read-only file,
/// a device, a medium that fills up after a number of bytes, a read-only medium; and any
/// read, size, write, close or commit can be made to fail once with failNext.
class MemoryFileSystem : public FileSystem {
 public:
  enum class EntryKind { file, directory, device };

  struct Entry {
    EntryKind kind = EntryKind::file;
    std::string bytes;
    bool readOnly = false;
    int heldRefusals = 0;  // opens (to read or to replace) still to refuse as held; -1 refuses all
  };

  /// Adds or replaces a file, creating its directories.
  void addFile(const std::string& path, const std::string& bytes);
  void addDirectory(const std::string& path);
  void addDevice(const std::string& path);
  void remove(const std::string& path);

  /// The entry at the path, for inspection and for marking faults.
  Entry* entry(const std::string& path);

  /// The bytes of a file, or nothing when there is no file at the path.
  std::optional<std::string> contents(const std::string& path) const;

  /// Every path that exists, in order.
  std::vector<std::string> paths() const;

  /// The operations that failNext can make fail.
  enum class Operation { read, size, write, close, commit };

  /// Makes the next call of the operation throw the fault, once; a close that fails still
  /// closes the file, and a commit that fails puts nothing in place.
  void failNext(Operation operation, FaultKind fault);

  /// Bytes that may still be written in all before writes fail as disk full.
  std::uint64_t writeCapacity = std::numeric_limits<std::uint64_t>::max();

  /// Refuses every create as on a write-protected medium.
  bool readOnlyMedium = false;

  /// How many requests reached the medium, to check the buffering.
  int readRequests = 0;
  int writeRequests = 0;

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
    std::string path;  // the file read, or the temporary written
    std::string target;
    bool open = true;
    bool replacement = false;
    bool pending = false;
  };

  void failIfMarked(Operation operation);
  void requireDirectoryOf(const std::string& path) const;
  static void refuseIfHeld(Entry& file);
  OpenFile& openFile(FileHandle handle);

  std::map<std::string, Entry> entries_;
  std::vector<OpenFile> files_;
  std::map<Operation, FaultKind> nextFaults_;
};

}  // namespace quillmar
