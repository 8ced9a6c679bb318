// SPDX-License-Identifier: ISC
// run.cpp -- the whole run, from the command line to the closing lines, and its one way out
#include "bulletin/run.h"

#include <algorithm>
#include <string_view>

#include "bulletin/caller_table.h"
#include "bulletin/config.h"
#include "bulletin/console.h"
#include "bulletin/error_trap.h"
#include "bulletin/scan.h"
#include "bulletin/writer.h"
#include "platform/diagnostic_lines.h"

namespace quillmar {

const char kCreditLine[] = "Compliments of Glenmorrow - (555)555-0123";

// A run ends in one of three ways, each through endRun:
// - an empty command argument: "Missing config filename", nothing opened (runSteps returns);
// - a failure that the error trap decides: its message, the previous bulletins kept
//   (errorTrap calls throwRunEnd, and runBulletin returns the status RunEnd carries);
// - the normal end: both bulletins put in place and the closing lines shown (runSteps
//   returns).

namespace {

void closeEveryChannel(Run& run) {
  trapped(run, [&] { run.channels.closeAll(); });
}

void prepareConsole(Run& run) {
  Console& console = run.console;
  trapped(run, [&] { console.clearScreen(); });
  trapped(run, [&] { console.setTextMode(); });
  trapped(run, [&] { console.locateCursor(Console::kStatusRow, 1); });
  console.consolePrint({Text("QUILLMAR Working...")}, true);
}

// A new file or backup that the file system could not remove would stay unnoticed beside the
// bulletins, and a new bulletin that could not be given the owner of the old one would change
// who may read and write it: the administrator is told of both.
void reportLeftBehind(Run& run) {
  for (const std::string& left : run.channels.outputs().leftBehind()) {
    run.platform.diagnostics.report(leftBehindLine(left));
  }
  for (const std::string& shortfall : run.channels.outputs().shortfalls()) {
    run.platform.diagnostics.report(shortfallLine(shortfall));
  }
}

// A bulletin whose directory refuses new files is rewritten in place at the commit, which a
// reader or a crash can catch half-written: the administrator is told.
void noticeRewriteInPlace(Run& run, ChannelNumber number) {
  if (!run.channels.rewritesInPlace(number)) return;
  run.platform.diagnostics.report(rewrittenInPlaceLine(run.channels.channel(number).path));
}

void openRunFiles(Run& run) {
  const BulletinConfig& config = run.config;
  run.logChannel = openRunFile(
      run, [&] { return config.boardDirectory + "\\callers.log"; }, ChannelMode::byteRead, kBoardDirectoryItem);
  run.colorChannel = openRunFile(
      run, [&] { return config.basePath + ".clr"; }, ChannelMode::output, kBasePathItem);
  noticeRewriteInPlace(run, run.colorChannel);
  run.plainChannel = openRunFile(
      run, [&] { return config.basePath + ".bbs"; }, ChannelMode::output, kBasePathItem);
  noticeRewriteInPlace(run, run.plainChannel);
}

// The commit is refused like an open while another run commits to the same bulletins, and so
// has a retry allowance of its own, whatever the opens and reads before it used up. It may
// wait for that other run first: the console shows what it has so far meanwhile.
void commitBulletins(Run& run) {
  run.console.flush();
  run.trap.retryCounter = 0;
  trapped(run, [&] { run.channels.commitOutputs(); });
}

void showClosingLines(Run& run) {
  Console& console = run.console;
  trapped(run, [&] { console.locateCursor(Console::kStatusRow, 1); });
  console.consolePrint({Text("Done.  ")}, true);
  console.consolePrint({Text(kCreditLine)}, true);
}

// The steps of a run in their order; returns the status of the two ways out that end here.
int runSteps(Run& run, const std::string& commandLine) {
  run.callers[0] = Text(kScreenClearSequence);
  run.typedArgument = typedArgument(commandLine);
  run.commandArgument = textUpper(run.typedArgument);
  if (run.commandArgument.empty()) {
    run.console.consolePrint({Text("Missing config filename")}, true);
    run.platform.diagnostics.report(missingConfigLine(commandLine));
    return endRun(run, kFailureStatus);
  }
  armErrorTrap(run);
  loadConfig(run, run.commandArgument);
  closeEveryChannel(run);
  prepareConsole(run);
  openRunFiles(run);
  writeBulletinHeader(run);
  scanCallerLog(run);
  writeBulletinBody(run);
  closeEveryChannel(run);
  commitBulletins(run);
  showClosingLines(run);
  return endRun(run, kSuccessStatus);
}

}  // namespace

Text typedArgument(const std::string& commandLine) {
  std::string_view argument = commandLine;
  argument = argument.substr(0, std::min(argument.find('\r'), argument.find('\0')));
  std::size_t first = argument.find_first_not_of(' ');
  if (first == std::string_view::npos) return Text();
  return Text(argument.substr(first));
}

Text commandArgument(const std::string& commandLine) { return textUpper(typedArgument(commandLine)); }

int endRun(Run& run, int status) {
  try {
    run.channels.closeAll();
  } catch (const RunError&) {
    run.channels.releaseAll();
  }
  run.channels.discardOutputs();
  reportLeftBehind(run);
  run.console.finish();
  return status;
}

void throwRunEnd(Run& run, int status) { throw RunEnd{endRun(run, status)}; }

int runBulletin(Platform platform, const std::string& commandLine) {
  Run run(platform);
  try {
    try {
      return runSteps(run, commandLine);
    } catch (const RunError& error) {
      // A failure outside any trapped call still goes to the one handler, which ends the run.
      errorTrap(run, error);
    } catch (const std::bad_alloc&) {
      errorTrap(run, RunError(ErrorNumber::outOfMemory));
    }
    throwRunEnd(run, kFailureStatus);
  } catch (const RunEnd& end) {
    return end.status;
  }
}

}  // namespace quillmar
