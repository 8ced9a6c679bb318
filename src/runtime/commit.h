// SPDX-License-Identifier: ISC
// commit.h -- the bulletins of a run put in place of the old ones together, or not at all
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/interruptions.h"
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

/// What a commit needs of the system beside the files: the clock it waits on for another run's
/// lock, and the interruptions it holds off while it changes the targets.
struct CommitSystem {
  Clock& clock;
  Interruptions& interruptions;
};

/// Puts every replacement in place of its target as one, or throws the CommitFailure of the
/// step that failed after every target was given back what it held. The order, whatever the
/// system: every new file is flushed and the directories locked against other runs' commits,
/// one after the other in the order of their identities (a lock that another run holds is
/// waited for, three seconds for one holder where the system tells holders, thirty in all, then
/// refused with lockConflict before anything was changed; a lock that cannot be had at all is
/// refused at once); what ended runs left beside the targets is removed; interruptions are held
/// off; a backup of every old file is kept (a target that cannot be replaced now, one that
/// another program holds, is refused then, before any target is changed); the
/// files are replaced in turn and their directories flushed; then the backups are dropped.
/// When a replacement or the flush fails, every target already replaced gets its old contents
/// back before the failure is raised. A file that can have no backup is replaced last, where
/// only the flush can fail after it; should a second one lack a backup too, a failure of a
/// later step leaves the earlier one replaced. The outcome of the failure then says which
/// target is new and which old, where the backup of a target that could not be given back
/// lies, and when the state is not confirmed on the medium.
void commitReplacements(std::span<Replacement* const> replacements, CommitSystem system);

/// Removes the replacements, and what earlier runs left beside their targets, leaving every
/// target as it was; never fails.
void discardReplacements(std::span<Replacement* const> replacements) noexcept;

/// The output files of a run from their open to the commit that puts them all in place of the
/// files they replace, or to their discard, which leaves those files as they were.
class OutputCommit {
 public:
  explicit OutputCommit(CommitSystem system) : system_(system) {}
  OutputCommit(const OutputCommit&) = delete;
  OutputCommit& operator=(const OutputCommit&) = delete;

  /// Takes an open replacement into the commit; answers it, for the channel that writes it.
  Replacement& add(std::unique_ptr<Replacement> replacement);

  /// Notes that a write to an output, or its close, failed with the number: then no output is
  /// committed.
  void noteFailedOutput(ErrorNumber number);

  /// Puts every output in place of the file it replaces, all of them or none. A failed output
  /// raises its failure again. A commit that waited in vain for another run's, or found a
  /// target held, raises 70 with nothing changed, so that it can be made again; any other
  /// failure raises its own number.
  void commit();

  /// Removes every output not committed, leaving the files they would have replaced as they
  /// were; never fails.
  void discard() noexcept;

  /// The outputs still to be committed or discarded.
  std::span<Replacement* const> pending() const { return pending_; }

  /// What the outputs committed or discarded so far made and could not remove, each as
  /// "PATH: cannot be removed: REASON".
  const std::vector<std::string>& leftBehind() const { return leftBehind_; }

  /// What their new files could not be given of the files they replaced, each as "PATH: WHAT".
  const std::vector<std::string>& shortfalls() const { return shortfalls_; }

 private:
  void settle(bool committed) noexcept;

  CommitSystem system_;
  std::vector<std::unique_ptr<Replacement>> owned_;
  std::vector<Replacement*> pending_;
  std::optional<ErrorNumber> failedOutput_;  // the failure of an output's write or close, if any
  std::vector<std::string> leftBehind_;
  std::vector<std::string> shortfalls_;
};

}  // namespace quillmar
