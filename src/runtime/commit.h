// SPDX-License-Identifier: ISC
// commit.h -- the bulletins of a run put in place of the old ones together, or not at all
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "runtime/run_error.h"

namespace quillmar {

/// A commit that failed: the fault of the step that failed, the file it struck, what was being
/// done to it ("cannot commit", "cannot replace", "cannot confirm on disk") and, when any
/// target was changed on the way, what every target holds now.
struct CommitFailure {
  FileFault fault;
  std::string path;
  const char* operation;
  std::string outcome;  // "" when no target was changed
};

/// Puts every replacement in place of its target as one, or throws the CommitFailure of the
/// step that failed after every target was given back what it held. The order, whatever the
/// system: the left-over temporaries of earlier runs are removed; every new file is flushed
/// and the targets locked against other runs' commits; a backup of every old file is kept; the
/// files are replaced in turn and their directories flushed; then the backups are dropped.
/// When a replacement or the flush fails, every target already replaced gets its old contents
/// back before the failure is raised. A file that can have no backup is replaced last, where
/// only the flush can fail after it; should a second one lack a backup too, a failure of a
/// later step leaves the earlier one replaced. The outcome of the failure then says which
/// target is new and which old, where the backup of a target that could not be given back
/// lies, and when the state is not confirmed on the medium.
void commitReplacements(FileSystem& files, const std::vector<FileHandle>& replacements);

/// Removes the replacements, and what earlier runs left beside their targets, leaving every
/// target as it was; never fails.
void discardReplacements(FileSystem& files, const std::vector<FileHandle>& replacements) noexcept;

/// The output files of a run from their open to the commit that puts them all in place of the
/// files they replace, or to their discard, which leaves those files as they were.
class OutputCommit {
 public:
  explicit OutputCommit(FileSystem& files) : files_(files) {}
  OutputCommit(const OutputCommit&) = delete;
  OutputCommit& operator=(const OutputCommit&) = delete;

  /// Takes an open replacement into the commit.
  void add(FileHandle replacement) { pending_.push_back(replacement); }

  /// Notes that a write to an output, or its close, failed with the number: then no output is
  /// committed.
  void noteFailedOutput(ErrorNumber number);

  /// Puts every output in place of the file it replaces, all of them or none. A failed output
  /// raises its failure again. A commit that waited in vain for another run's raises 70 with
  /// nothing changed, so that it can be made again; any other failure raises its own number.
  void commit();

  /// Removes every output not committed, leaving the files they would have replaced as they
  /// were; never fails.
  void discard() noexcept;

  /// The outputs still to be committed or discarded.
  const std::vector<FileHandle>& pending() const { return pending_; }

 private:
  FileSystem& files_;
  std::vector<FileHandle> pending_;
  std::optional<ErrorNumber> failedOutput_;  // the failure of an output's write or close, if any
};

}  // namespace quillmar
