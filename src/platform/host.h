// SPDX-License-Identifier: ISC
// host.h -- the process on the system it runs on, made ready for a run by the entry point
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace quillmar {

/// This process on this system: its standard streams, the handling of interruptions, and the
/// real file system, clock, screen and diagnostics a run is given. Each platform's folder
/// implements it; there is one per process.
class Host {
 public:
  /// Takes the standard streams (a closed one is given the null device, so that no file the
  /// run opens can take its place).
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  /// Whether every standard stream could be taken.
  bool ready() const;

  /// The command line after the program's name as one text, in the bytes the run's paths are
  /// written in: the arguments joined by single blanks where the system hands them over apart
  /// (POSIX), the text as typed where it hands over the whole line (Windows).
  static std::string commandLine(int argc, char** argv);

  /// How the exit status of an interrupted run reads on this system, for the usage text.
  static std::string_view interruptedStatus();

  /// Where the usage text sends the reader for the whole manual on this system.
  static std::string_view manual();

  /// Writes the text to standard output; answers the exit status of a command that does only
  /// that (a refused write is reported on the diagnostics and fails it).
  int print(std::string_view text);

  /// Sets up what interruptions, stops and resizes do to the run, then answers the platform
  /// the run is made on.
  Platform prepareRun();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
  Platform platform_;  // the parts as a run sees them
};

/// Sets up what interruptions, stops and resizes do to a run; each system's own.
void installInterruptHandlers();

/// Writes the bytes to standard output whole; answers the diagnostic line of a standard output
/// that refused them ("" when it took them). Each system's own.
std::string writeStandardOutput(std::string_view bytes);

}  // namespace quillmar
