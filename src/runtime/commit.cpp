// SPDX-License-Identifier: ISC
// commit.cpp -- the bulletins put in place together: backups, replacements, rollback
#include "runtime/commit.h"

#include <utility>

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

}  // namespace

// Keeps a backup for every replacement (the flush of the directories after the last one can
// still fail) and orders the steps so that one that cannot keep any goes last.
void replaceInOrder(FileSystem& files, std::vector<FileHandle> order) {
  std::size_t withBackup = 0;
  for (std::size_t step = 0; step < order.size(); ++step) {
    if (files.keepBackup(order[step])) std::swap(order[withBackup++], order[step]);
  }
  try {
    for (FileHandle replacement : order) files.replace(replacement);
    files.flushDirectories(order);
  } catch (...) {
    for (std::size_t step = order.size(); step-- > 0;) files.restoreBackup(order[step]);
    try {
      files.flushDirectories(order);
    } catch (const FileFault&) {
      // The failure that started the rollback is the one reported.
    }
    throw;
  }
  for (FileHandle replacement : order) files.dropBackup(replacement);
}

void commitReplacements(FileSystem& files, const std::vector<FileHandle>& replacements) {
  if (replacements.empty()) return;
  files.removeStaleTemporaries(replacements);
  CommitInProgress inProgress(files, replacements);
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
  } catch (const FileFault& fault) {
    ErrorNumber number =
        fault.kind == FaultKind::lockConflict ? ErrorNumber::permissionDenied : writeErrorNumber(fault.kind);
    throw RunError(number, 0, "bulletins: cannot replace: " + faultReason(fault));
  }
  pending_.clear();
}

void OutputCommit::discard() noexcept {
  discardReplacements(files_, pending_);
  pending_.clear();
}

}  // namespace quillmar
