// SPDX-License-Identifier: ISC
// error_trap.h -- the one handler that decides every failure of a run, and its retry of a refused open
#pragma once

#include <new>

#include "runtime/run_error.h"

namespace quillmar {

struct Run;

/// The state of the one error trap of a run.
struct ErrorTrap {
  /// How many times a refused open is tried again, each after a pause of kPauseSeconds.
  static constexpr int kRetryAllowance = 3;
  static constexpr int kPauseSeconds = 10;

  bool handling = false;  // a failure is being decided now; one more cannot be trapped
  int retryCounter = 0;   // trapped failures since the last open or the commit began; reset before each
};

/// Readies the trap for the run's failures, every one of which goes to errorTrap from now on.
void armErrorTrap(Run& run);

/// Decides a failure of a trapped call. It returns only to have the call made again (after
/// a refusal because another program holds the file, and a pause); every other outcome ends
/// the run with its message and throws RunEnd.
void errorTrap(Run& run, const RunError& error);

/// Makes the call, and makes it again from its start, arguments and all, each time the error
/// trap resumes it. Every support operation that can fail is made through this.
template <class Call>
decltype(auto) trapped(Run& run, Call&& call) {
  for (;;) {
    try {
      return call();
    } catch (const RunError& error) {
      errorTrap(run, error);
    } catch (const std::bad_alloc&) {
      errorTrap(run, RunError(ErrorNumber::outOfMemory));
    }
  }
}

}  // namespace quillmar
