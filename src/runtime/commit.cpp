// SPDX-License-Identifier: ISC
// commit.cpp -- the bulletins put in place together: locks, backups, replacements, rollback
#include "runtime/commit.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/diagnostic_lines.h"
#include "platform/temporaries.h"
#include "runtime/faults.h"

namespace quillmar {

namespace {

// Another run holds a lock for its own commit, a few milliseconds; one process that holds it
// longer is stuck or hostile. Many runs at once on a loaded machine hand the lock on from one
// to the next, each briefly: the wait goes on while they do, up to a limit of its own.
constexpr double kLockPatienceSeconds = 3.0;
constexpr double kLongestLockWaitSeconds = 30.0;
constexpr double kFirstLockPauseSeconds = 0.001;
constexpr double kLongestLockPauseSeconds = 0.05;

// Takes the commit lock of the directory, waiting while other runs hold it: one holder for the
// patience a commit deserves (where the system tells holders), all of them together up to the
// longest wait; then the lock is refused as held.
void waitForLock(Clock& clock, ReplacementDirectory& directory) {
  LockAttempt attempt = directory.tryLock();
  if (attempt.outcome == LockAttempt::Outcome::taken) return;
  const double start = clock.monotonicSeconds();
  double holderSince = start;
  long holder = attempt.holder;
  double pause = kFirstLockPauseSeconds;
  for (;;) {
    clock.sleepFor(pause);
    pause = std::min(pause * 2, kLongestLockPauseSeconds);
    attempt = directory.tryLock();
    if (attempt.outcome == LockAttempt::Outcome::taken) return;
    const double now = clock.monotonicSeconds();
    if (attempt.holder != holder) {
      holder = attempt.holder;
      holderSince = now;
    }
    const bool oneHolderTooLong = directory.tellsLockHolders() && now - holderSince >= kLockPatienceSeconds;
    if (oneHolderTooLong || now - start >= kLongestLockWaitSeconds) throw directory.lockHeldFault(holder);
  }
}

// The directories of a commit locked against the commits of other runs, one after the other in
// the order of their identities, and let go when it ends.
class CommitLocks {
 public:
  CommitLocks() = default;
  ~CommitLocks() {
    for (ReplacementDirectory* directory : locked_) directory->unlock();
  }
  CommitLocks(const CommitLocks&) = delete;
  CommitLocks& operator=(const CommitLocks&) = delete;

  void lockAll(std::span<Replacement* const> replacements, Clock& clock) {
    for (Replacement* first : oneInEachDirectory(replacements)) {
      ReplacementDirectory& directory = first->directory();
      waitForLock(clock, directory);
      locked_.push_back(&directory);
    }
  }

 private:
  std::vector<ReplacementDirectory*> locked_;
};

// A commit from its locks to its end: the directories locked, what ended runs left there
// removed, and the interruptions held off; then let go however the commit ends, the
// interruptions first.
class CommitInProgress {
 public:
  CommitInProgress(std::span<Replacement* const> replacements, CommitSystem system)
      : interruptions_(system.interruptions) {
    locks_.lockAll(replacements, system.clock);
    removeStaleTemporaries(replacements, true);
    interruptions_.holdOff();
  }
  ~CommitInProgress() { interruptions_.release(); }
  CommitInProgress(const CommitInProgress&) = delete;
  CommitInProgress& operator=(const CommitInProgress&) = delete;

 private:
  CommitLocks locks_;
  Interruptions& interruptions_;
};

// Makes every new file reach the medium before any lock is taken; a failure names its file.
void flushEach(std::span<Replacement* const> replacements) {
  for (Replacement* replacement : replacements) {
    try {
      replacement->flush();
    } catch (FileFault& fault) {
      fault.path = replacement->path();
      throw;
    }
  }
}

// Makes the replacements made so far reach the medium, each directory once.
void flushDirectories(std::span<Replacement* const> replacements) {
  for (Replacement* first : oneInEachDirectory(replacements)) first->directory().flush();
}

// What the targets hold after a rollback, for the message of the failure: each one that
// could not be given back its old contents (with where its backup lies), or that every target
// holds what it held; and whether that is confirmed on the medium.
std::string rollbackOutcome(const std::vector<Replacement*>& order, const std::vector<bool>& restored, bool confirmed) {
  std::string outcome;
  for (std::size_t step = 0; step < order.size(); ++step) {
    const std::string path = escapeBytes(order[step]->path());
    outcome += (outcome.empty() ? "" : ", ");
    if (restored[step]) {
      outcome += path + " keeps its old contents";
      continue;
    }
    const std::string backup = order[step]->backupPath();
    outcome += path + " is new and could not be given back its old contents";
    outcome += backup.empty() ? " (no backup could be kept)" : ", which are kept in " + escapeBytes(backup);
  }
  if (!confirmed) outcome += "; this is not confirmed on disk";
  return outcome;
}

// Gives every target replaced so far back its old contents, last first, and flushes their
// directories again; throws the failure with what each target holds then.
[[noreturn]] void rollBack(const std::vector<Replacement*>& order, CommitFailure failure) {
  std::vector<bool> restored(order.size());
  for (std::size_t step = order.size(); step-- > 0;) restored[step] = order[step]->restoreBackup();
  // A held file found after a change may be waited for and the commit made again only where
  // the rollback left every target as it was.
  if (failure.fault.kind == FaultKind::lockConflict &&
      std::find(restored.begin(), restored.end(), false) != restored.end()) {
    failure.fault.kind = FaultKind::other;
  }
  bool confirmed = true;
  try {
    flushDirectories(order);
  } catch (const FileFault&) {
    confirmed = false;  // the failure that started the rollback is the one reported
  }
  failure.outcome = rollbackOutcome(order, restored, confirmed);
  throw failure;
}

// Keeps a backup for every replacement (the flush of the directories after the last one can
// still fail) and orders the steps so that one that cannot keep any goes last.
void replaceInOrder(std::vector<Replacement*> order) {
  std::size_t withBackup = 0;
  for (std::size_t step = 0; step < order.size(); ++step) {
    bool kept = false;
    try {
      kept = order[step]->keepBackup();
    } catch (const FileFault& fault) {
      // A target that cannot be replaced now (another program holds it, say), found before any
      // target was changed.
      throw CommitFailure{fault, order[step]->path(), "cannot replace", {}};
    }
    if (kept) std::swap(order[withBackup++], order[step]);
  }
  for (Replacement* replacement : order) {
    try {
      replacement->replace();
    } catch (const FileFault& fault) {
      rollBack(order, {fault, replacement->path(), "cannot replace", {}});
    }
  }
  try {
    flushDirectories(order);
  } catch (const FileFault& fault) {
    rollBack(order, {fault, fault.path.empty() ? order.front()->path() : fault.path, "cannot confirm on disk", {}});
  }
  for (Replacement* replacement : order) replacement->dropBackup();
}

}  // namespace

void commitReplacements(std::span<Replacement* const> replacements, CommitSystem system) {
  if (replacements.empty()) return;
  std::optional<CommitInProgress> inProgress;
  try {
    flushEach(replacements);
    inProgress.emplace(replacements, system);
  } catch (const FileFault& fault) {
    throw CommitFailure{fault, fault.path.empty() ? replacements.front()->path() : fault.path, "cannot commit", {}};
  }
  replaceInOrder({replacements.begin(), replacements.end()});
}

void discardReplacements(std::span<Replacement* const> replacements) noexcept {
  if (replacements.empty()) return;
  removeStaleTemporaries(replacements, false);
  for (Replacement* replacement : replacements) replacement->discard();
}

Replacement& OutputCommit::add(std::unique_ptr<Replacement> replacement) {
  Replacement& added = *replacement;
  owned_.push_back(std::move(replacement));
  pending_.push_back(&added);
  return added;
}

void OutputCommit::noteFailedOutput(ErrorNumber number) {
  if (!failedOutput_) failedOutput_ = number;
}

void OutputCommit::commit() {
  if (failedOutput_) throw RunError(*failedOutput_, 0, "bulletins: not replaced, since a write to one of them failed");
  try {
    commitReplacements(pending_, system_);
  } catch (const CommitFailure& failure) {
    const FileFault& fault = failure.fault;
    ErrorNumber number =
        fault.kind == FaultKind::lockConflict ? ErrorNumber::permissionDenied : writeErrorNumber(fault.kind);
    std::string detail = faultDetail(failure.path, failure.operation, fault);
    if (!failure.outcome.empty()) detail += "; " + failure.outcome;
    throw RunError(number, 0, std::move(detail));
  }
  settle(true);
}

void OutputCommit::discard() noexcept {
  discardReplacements(pending_);
  settle(false);
}

void OutputCommit::settle(bool committed) noexcept {
  try {
    for (const std::unique_ptr<Replacement>& replacement : owned_) {
      leftBehind_.insert(leftBehind_.end(), replacement->leftBehind().begin(), replacement->leftBehind().end());
      // A new file that was not committed changed nothing it fell short in.
      if (committed) {
        shortfalls_.insert(shortfalls_.end(), replacement->shortfalls().begin(), replacement->shortfalls().end());
      }
    }
  } catch (...) {
    // Out of memory: what could not be removed stays unnamed.
  }
  pending_.clear();
  owned_.clear();
}

}  // namespace quillmar
