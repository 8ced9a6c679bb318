// SPDX-License-Identifier: ISC
// commit.cpp -- the bulletins put in place together: backups, replacements, rollback
#include "runtime/commit.h"

#include <optional>
#include <utility>

#include "runtime/escape.h"
#include "runtime/faults.h"

namespace quillmar {

namespace {

// Lets other runs commit again however the commit ends.
class CommitInProgress {
 public:
  CommitInProgress(FileSystem& files, const std::vector<FileHandle>& replacements) : files_(files) {
    files_.beginCommit(replacements);
  }
  ~CommitInProgress() { files_.endCommit(); }
  CommitInProgress(const CommitInProgress&) = delete;
  CommitInProgress& operator=(const CommitInProgress&) = delete;

 private:
  FileSystem& files_;
};

// What the targets hold after a rollback, for the message of the failure: each one that
// could not be given back its old contents (with where its backup lies), or that every target
// holds what it held; and whether that is confirmed on the medium.
std::string rollbackOutcome(FileSystem& files, const std::vector<FileHandle>& order, const std::vector<bool>& restored,
                            bool confirmed) {
  std::string outcome;
  for (std::size_t step = 0; step < order.size(); ++step) {
    const std::string path = escapeBytes(files.resolvedPath(order[step]));
    outcome += (outcome.empty() ? "" : ", ");
    if (restored[step]) {
      outcome += path + " keeps its old contents";
      continue;
    }
    const std::string backup = files.backupPath(order[step]);
    outcome += path + " is new and could not be given back its old contents";
    outcome += backup.empty() ? " (no backup could be kept)" : ", which are kept in " + escapeBytes(backup);
  }
  if (!confirmed) outcome += "; this is not confirmed on disk";
  return outcome;
}

// Gives every target replaced so far back its old contents, last first, and flushes their
// directories again; throws the failure with what each target holds then.
[[noreturn]] void rollBack(FileSystem& files, const std::vector<FileHandle>& order, CommitFailure failure) {
  std::vector<bool> restored(order.size());
  for (std::size_t step = order.size(); step-- > 0;) restored[step] = files.restoreBackup(order[step]);
  bool confirmed = true;
  try {
    files.flushDirectories(order);
  } catch (const FileFault&) {
    confirmed = false;  // the failure that started the rollback is the one reported
  }
  failure.outcome = rollbackOutcome(files, order, restored, confirmed);
  throw failure;
}

// Keeps a backup for every replacement (the flush of the directories after the last one can
// still fail) and orders the steps so that one that cannot keep any goes last.
void replaceInOrder(FileSystem& files, std::vector<FileHandle> order) {
  std::size_t withBackup = 0;
  for (std::size_t step = 0; step < order.size(); ++step) {
    if (files.keepBackup(order[step])) std::swap(order[withBackup++], order[step]);
  }
  for (FileHandle replacement : order) {
    try {
      files.replace(replacement);
    } catch (const FileFault& fault) {
      rollBack(files, order, {fault, files.resolvedPath(replacement), "cannot replace", {}});
    }
  }
  try {
    files.flushDirectories(order);
  } catch (const FileFault& fault) {
    rollBack(
        files, order,
        {fault, fault.path.empty() ? files.resolvedPath(order.front()) : fault.path, "cannot confirm on disk", {}});
  }
  for (FileHandle replacement : order) files.dropBackup(replacement);
}

}  // namespace

void commitReplacements(FileSystem& files, const std::vector<FileHandle>& replacements) {
  if (replacements.empty()) return;
  files.removeStaleTemporaries(replacements);
  std::optional<CommitInProgress> inProgress;
  try {
    inProgress.emplace(files, replacements);
  } catch (const FileFault& fault) {
    throw CommitFailure{
        fault, fault.path.empty() ? files.resolvedPath(replacements.front()) : fault.path, "cannot commit", {}};
  }
  replaceInOrder(files, replacements);
}

void discardReplacements(FileSystem& files, const std::vector<FileHandle>& replacements) noexcept {
  if (replacements.empty()) return;
  files.removeStaleTemporaries(replacements);
  for (FileHandle replacement : replacements) files.abandon(replacement);
}

void OutputCommit::noteFailedOutput(ErrorNumber number) {
  if (!failedOutput_) failedOutput_ = number;
}

void OutputCommit::commit() {
  if (failedOutput_) throw RunError(*failedOutput_, 0, "bulletins: not replaced, since a write to one of them failed");
  try {
    commitReplacements(files_, pending_);
  } catch (const CommitFailure& failure) {
    const FileFault& fault = failure.fault;
    ErrorNumber number =
        fault.kind == FaultKind::lockConflict ? ErrorNumber::permissionDenied : writeErrorNumber(fault.kind);
    std::string detail = faultDetail(failure.path, failure.operation, fault);
    if (!failure.outcome.empty()) detail += "; " + failure.outcome;
    throw RunError(number, 0, std::move(detail));
  }
  pending_.clear();
}

void OutputCommit::discard() noexcept {
  discardReplacements(files_, pending_);
  pending_.clear();
}

}  // namespace quillmar
