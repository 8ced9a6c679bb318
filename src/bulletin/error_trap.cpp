// SPDX-License-Identifier: ISC
// error_trap.cpp -- the one handler that decides every failure of a run, and its retry of a refused open
#include "bulletin/error_trap.h"

#include <string>

#include "bulletin/console.h"
#include "bulletin/run.h"
#include "platform/diagnostic_lines.h"

namespace quillmar {

namespace {

const Text kPauseMessage =
    "Access denied, pausing " + std::to_string(ErrorTrap::kPauseSeconds) + " seconds before retry...";
const Text kAbortMessage = "Access denied " + std::to_string(ErrorTrap::kRetryAllowance) + " times, aborting...";

// What a diagnostic adds to say what comes next. They are formed only when a failure is
// reported, so that a normal run spends nothing on them.
std::string retryNote(int retry) {
  return ", retry " + std::to_string(retry) + " of " + std::to_string(ErrorTrap::kRetryAllowance) + " in " +
         std::to_string(ErrorTrap::kPauseSeconds) + " seconds";
}

std::string abortNote() { return ", aborting after " + std::to_string(ErrorTrap::kRetryAllowance) + " retries"; }

constexpr char kUntrappedNote[] = ", while closing the files after another failure";

// The diagnostic line of a failure: what its detail says (its message when it has none) and
// its number. A file not found is the configuration file, named as the command gave it too.
std::string trapLine(const Run& run, const RunError& error) {
  std::string detail;
  if (error.number() == ErrorNumber::fileNotFound) detail = "config file " + quoteBytes(run.commandArgument) + ": ";
  detail += error.detail().empty() ? std::string(error.what()) : error.detail();
  return failureLine(detail, toInt(error.number()));
}

void diagnose(Run& run, const std::string& line) { run.platform.diagnostics.report(line); }

void pause(Clock& clock) {
  // Measured on the monotonic clock, so midnight or a change of the time neither shortens
  // nor lengthens it, and a sleep cut short by a signal is made up.
  double start = clock.monotonicSeconds();
  for (;;) {
    double elapsed = clock.monotonicSeconds() - start;
    if (elapsed >= ErrorTrap::kPauseSeconds) return;
    clock.sleepFor(ErrorTrap::kPauseSeconds - elapsed);
  }
}

// A failure while the trap itself closes the channels cannot be trapped again: it is
// reported with where it arose, and the run ends.
[[noreturn]] void reportUntrapped(Run& run, const RunError& error) {
  Console& console = run.console;
  console.consolePrint({}, true);
  Text where = " in the error trap, while closing the files";
  if (error.channel() != 0) where += " (channel " + std::to_string(error.channel()) + ")";
  console.consolePrint({errorMessage(toInt(error.number())) + where}, true);
  diagnose(run, trapLine(run, error) + kUntrappedNote);
  run.channels.releaseAll();
  if (console.canWaitForKey()) {
    console.consolePrint({Text("Hit any key to return to system")}, true);
    console.waitForKey();
  }
  throwRunEnd(run, kFailureStatus);
}

// Closes every channel, so that what was written reaches the files, and ends the run.
[[noreturn]] void closeAndEnd(Run& run) {
  try {
    run.channels.closeAll();
  } catch (const RunError& error) {
    reportUntrapped(run, error);
  }
  throwRunEnd(run, kFailureStatus);
}

// Ends the handling so that the failed call can be made again.
void resumeFailed(Run& run) { run.trap.handling = false; }

}  // namespace

void armErrorTrap(Run& run) { run.trap.handling = false; }

void errorTrap(Run& run, const RunError& error) {
  ErrorTrap& trap = run.trap;
  if (trap.handling) reportUntrapped(run, error);
  trap.handling = true;
  Console& console = run.console;

  ++trap.retryCounter;
  if (trap.retryCounter > ErrorTrap::kRetryAllowance) {
    console.consolePrint({kAbortMessage}, true);
    diagnose(run, trapLine(run, error) + abortNote());
    closeAndEnd(run);
  }
  switch (error.number()) {
    case ErrorNumber::permissionDenied:
      console.consolePrint({kPauseMessage}, true);
      diagnose(run, trapLine(run, error) + retryNote(trap.retryCounter));
      console.flush();
      pause(run.platform.clock);
      resumeFailed(run);
      return;
    case ErrorNumber::fileNotFound:
      console.consolePrint({Text("File not found. Check name of config file.")}, true);
      diagnose(run, trapLine(run, error));
      closeAndEnd(run);
    default:
      console.consolePrint(
          {Text("Fatal error "), std::int64_t{toInt(error.number())}, Text("    Bulletin not created ! ")}, true);
      diagnose(run, trapLine(run, error));
      closeAndEnd(run);
  }
}

}  // namespace quillmar
