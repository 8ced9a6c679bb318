// SPDX-License-Identifier: ISC
// host.cpp -- the Windows process made ready for a run: streams, console control, disk, clock, console
#include "platform/host.h"

#include <windows.h>

#include "platform/windows/clock.h"
#include "platform/windows/code_page.h"
#include "platform/windows/command_line.h"
#include "platform/windows/disk.h"
#include "platform/windows/interruptions.h"
#include "platform/windows/screen.h"
#include "platform/windows/streams.h"

namespace quillmar {

namespace {

// A drive without a medium is reported to the run as "not ready" instead of the system
// showing a dialog box and waiting for someone to answer it.
bool withoutErrorDialogs() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  return true;
}

}  // namespace

struct Host::Parts {
  bool ready = withoutErrorDialogs();
  WindowsDiagnostics diagnostics;
  WindowsFileSystem files;
  WindowsClock clock;
  WindowsInterruptions interruptions;
  WindowsScreen screen{diagnostics};
};

Host::Host()
    : parts_(std::make_unique<Parts>()),
      platform_{parts_->files, parts_->clock, parts_->screen, parts_->diagnostics, parts_->interruptions} {}

Host::~Host() = default;

bool Host::ready() const { return parts_->ready; }

// The command line is taken from the system's UTF-16 copy, not from the C library's in the
// ANSI code page, so that it reaches the run in the same bytes as its paths, and as typed: the
// whole of it after the program's name is the argument, its inner blanks and quotes kept.
std::string Host::commandLine(int /*argc*/, char** /*argv*/) { return narrow(argumentText(GetCommandLineW())); }

std::string_view Host::interruptedStatus() { return "0xC000013A after Ctrl-C"; }

// The zip holds no manual page; its README.txt lies beside quillmar.exe.
std::string_view Host::manual() { return "README.txt"; }

}  // namespace quillmar
