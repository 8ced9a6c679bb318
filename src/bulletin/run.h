// SPDX-License-Identifier: ISC
// run.h -- what a run holds from start to end, and the whole run from command line to closing lines
#pragma once

#include <string>

#include "bulletin/caller_table.h"
#include "bulletin/color_cycle.h"
#include "bulletin/config.h"
#include "bulletin/console.h"
#include "bulletin/error_trap.h"
#include "bulletin/log_tail.h"
#include "platform/platform.h"
#include "runtime/channels.h"

namespace quillmar {

/// Everything a run holds, from its start to its end.
struct Run {
  explicit Run(Platform platform)
      : platform(platform),
        channels(platform.files, {platform.clock, platform.interruptions}),
        console(platform.screen) {}

  Platform platform;
  Text commandArgument;
  Text typedArgument;  // the command argument before its letters were made capitals
  CallerTable callers;
  int entryCount = 0;
  BulletinConfig config;
  ChannelTable channels;
  Console console;
  ErrorTrap trap;
  ColorCycle colors;
  LogTail logTail;
  ChannelNumber logChannel = 0;
  ChannelNumber colorChannel = 0;
  ChannelNumber plainChannel = 0;
};

/// Thrown by throwRunEnd to leave the run from wherever it stands; carries the exit status.
struct RunEnd {
  int status;
};

/// The configuration file path from a command line: leading blanks dropped, the letters a to
/// z made capitals, cut at a CR or a zero byte; blanks and tabs inside and after it stay.
Text commandArgument(const std::string& commandLine);

/// The same path with its letters as they were typed, which names the file when it exists
/// exactly so (see ChannelTable::openChannel).
Text typedArgument(const std::string& commandLine);

/// The whole run, from the command line to the closing messages; returns the exit status.
int runBulletin(Platform platform, const std::string& commandLine);

/// Ends the run: closes every channel, removes any bulletin not committed (so the previous
/// bulletins stay) and gives the console back. Returns the status, for the caller to return.
int endRun(Run& run, int status);

/// Ends the run from deep inside a step, as after a failure: endRun, then throws RunEnd with
/// the status, which runBulletin returns.
[[noreturn]] void throwRunEnd(Run& run, int status);

/// Takes the lowest free channel, resets the retry allowance and opens the file at the path
/// that makePath forms. When the error trap resumes a refused open, the path is formed anew
/// and the open tried again on the same channel. A path formed from a configuration item
/// (configItem, 0 for none) and refused for a byte it holds names that item, where it is mended;
/// one formed from an item that begins with a byte-order mark says so. A path made from the
/// command argument comes with its typed spelling (typed).
template <class MakePath>
ChannelNumber openRunFile(Run& run, MakePath makePath, ChannelMode mode, int configItem = 0, const Text& typed = {}) {
  ChannelNumber number = run.channels.freeChannel();
  run.trap.retryCounter = 0;
  trapped(run, [&] {
    Text path = makePath();
    try {
      run.channels.openChannel(path, number, mode, typed);
    } catch (const RunError& error) {
      if (configItem == 0) throw;
      throw itemPathFailure(run.config, error, configItem);
    }
  });
  return number;
}

/// The credit line shown at the end of a normal run.
extern const char kCreditLine[];

}  // namespace quillmar
