// SPDX-License-Identifier: ISC
#pragma once

#include <array>
#include <string>

#include "bulletin/config.h"
#include "bulletin/console.h"
#include "bulletin/error_trap.h"
#include "bulletin/scan.h"
#include "bulletin/writer.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/screen.h"
#include "runtime/channels.h"

namespace quillmar {

/// The exit statuses of a run.
constexpr int kSuccessStatus = 0;
constexpr int kFailureStatus = 1;

/// What the run reaches of the system: files, clock, screen and keyboard.
struct Platform {
  FileSystem& files;
  Clock& clock;
  Screen& screen;
};

/// Slot 0 holds the screen-clear sequence; slots 1 to 10 the bulletin lines, newest first.
using CallerTable = std::array<Text, 11>;

/// Everything a run holds, from its start to its end.
struct Run {
  explicit Run(Platform reach) : platform(reach), channels(reach.files), console(reach.screen) {}

  Platform platform;
  Text commandArgument;
  CallerTable callers;
  int entryCount = 0;
  BulletinConfig config;
  ChannelTable channels;
  Console console;
  ErrorTrap trap;
  ColorCycle colors;
  LogTail logTail;
  ChannelNumber logChannel = 0;
  ChannelNumber colourChannel = 0;
  ChannelNumber plainChannel = 0;
};

/// Thrown by endRun to leave the run; carries the exit status.
struct RunEnd {
  int status;
};

/// The one command line made of the program's arguments, joined by single blanks.
std::string joinArguments(int argc, const char* const* argv);

/// The configuration file path from a command line: leading blanks dropped, the letters a to
/// z made capitals, cut at a CR or a zero byte; blanks and tabs inside and after it stay.
Text commandArgument(const std::string& commandLine);

/// The whole run, from the command line to the closing messages; returns the exit status.
int runBulletin(Platform platform, const std::string& commandLine);

/// Ends the run: closes every channel, removes any bulletin not completed (so the previous
/// bulletins stay) and gives the console back; answers the exit status.
int endRun(Run& run, int status);

/// Ends the run from wherever it stands, as after a failure deep inside a step: endRun, then
/// RunEnd carries the status out to runBulletin.
[[noreturn]] void endRunNow(Run& run, int status);

/// The credit line shown at the end of a normal run.
extern const char kCreditLine[];

}  // namespace quillmar
