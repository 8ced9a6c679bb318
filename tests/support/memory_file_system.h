// SPDX-License-Identifier: ISC
// memory_file_system.h -- a file system held in memory, with faults to inject, for tests
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace quillmar {

/// A file system held in memory, for tests and fuzzing. Paths are normalized as the real one
/// does (backslashes are separators); a path that names no entry exactly is matched without
/// regard to the case of the letters a to z (several matches are refused). Faults are injected by marking
/// entries: a file refused a number of times as held by another program, a read-only file, a
/// directory that refuses new entries (its bulletins are then rewritten in place), a device, a
/// medium that fills up after a number of bytes, a read-only medium; and any read, size, write,
/// close or step of a commit can be made to fail with failNext. Its replacements take part in
/// the commit through the same steps as those of a real file system. Each fault carries the
/// words the C library gives for the error number behind it.
class MemoryFileSystem : public FileSystem {
 public:
  enum class EntryKind { file, directory, device };

  struct Entry {
    EntryKind kind = EntryKind::file;
    std::string bytes;
    bool readOnly = false;  // a file that may not be written; a directory that refuses new entries
    int heldRefusals = 0;   // opens (to read or to replace) still to refuse as held; -1 refuses all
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

  /// The operations that failNext can make fail: the reads, sizes, writes and closes of files,
  /// and the steps of a commit: taking its lock (before anything is replaced), each
  /// replacement in turn, the sync of the directories after them, and each target given back
  /// its old contents in a rollback (a backup that could not be put back stays beside the
  /// target as ".NAME.N.old").
  enum class Operation { read, size, write, close, lock, replace, syncDirectory, restore };

  /// Makes the call of the operation that comes after `passing` calls that succeed throw the
  /// fault, and the `times - 1` calls after it too. A close that fails still closes the file.
  void failNext(Operation operation, FaultKind fault, int passing = 0, int times = 1);

  /// The path of the entry an open of the path reaches, as this file system names it:
  /// backslashes are separators, and a path that names no entry exactly is matched without
  /// regard to letter case.
  std::string resolve(const std::string& path) const;

  /// Bytes that may still be written in all before writes fail as disk full.
  std::uint64_t writeCapacity = std::numeric_limits<std::uint64_t>::max();

  /// Commits still to refuse as waiting in vain for another run's commit to the same files.
  int heldCommits = 0;

  /// Refuses every create as on a write-protected medium.
  bool readOnlyMedium = false;

  /// How many requests reached the medium, to check the buffering.
  int readRequests = 0;
  int writeRequests = 0;

  std::unique_ptr<FileReader> openForReading(const std::string& givenPath, bool createIfMissing) override;
  std::unique_ptr<Replacement> openReplacement(const std::string& givenPath) override;

 private:
  friend class MemoryReader;
  friend class MemoryReplacement;
  friend class MemoryDirectory;

  struct MarkedFault {
    FaultKind fault;
    int passing;
    int times;
  };

  std::string lookUp(const std::string& givenPath) const;
  void failIfMarked(Operation operation);
  void requireDirectoryOf(const std::string& path) const;
  bool directoryRefusesEntries(const std::string& path) const;
  static void refuseIfHeld(Entry& file);

  std::map<std::string, Entry> entries_;
  std::map<Operation, MarkedFault> nextFaults_;
  std::size_t opens_ = 0;  // files opened so far, which number the new files and backups
};

}  // namespace quillmar
