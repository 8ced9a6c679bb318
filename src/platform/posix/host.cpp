// SPDX-License-Identifier: ISC
// host.cpp -- the POSIX process made ready for a run: streams, signals, disk, clock, terminal
#include "platform/host.h"

#include "platform/posix/clock.h"
#include "platform/posix/disk.h"
#include "platform/posix/interruptions.h"
#include "platform/posix/screen.h"
#include "platform/posix/streams.h"
#include "platform/posix/system.h"

namespace quillmar {

struct Host::Parts {
  // The streams are taken before anything else is opened.
  bool ready = occupyClosedStandardStreams();
  PosixDiagnostics diagnostics;
  PosixFileSystem files;
  PosixClock clock;
  PosixScreen screen{diagnostics};
  PosixInterruptions interruptions;
};

Host::Host()
    : parts_(std::make_unique<Parts>()),
      platform_{parts_->files, parts_->clock, parts_->screen, parts_->diagnostics, parts_->interruptions} {}

Host::~Host() = default;

bool Host::ready() const { return parts_->ready; }

// The arguments' bytes as the system handed them, joined by single blanks.
std::string Host::commandLine(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

std::string_view Host::interruptedStatus() { return "128+N interrupted by signal N"; }

std::string_view Host::manual() { return "quillmar(1)"; }

}  // namespace quillmar
