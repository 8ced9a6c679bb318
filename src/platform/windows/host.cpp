// SPDX-License-Identifier: ISC
// host.cpp -- the Windows process made ready for a run: streams, console control, disk, clock, console
#include "platform/host.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "platform/windows/clock.h"
#include "platform/windows/code_page.h"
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

// The arguments are taken from the system's UTF-16 command line, not from the C library's
// copy in the ANSI code page, so that they reach the run in the same bytes as its paths.
std::string Host::commandLine(int /*argc*/, char** /*argv*/) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return {};
  std::string line;
  for (int i = 1; i < count; ++i) {
    if (i > 1) line += ' ';
    line += narrow(arguments[i]);
  }
  LocalFree(static_cast<void*>(arguments));
  return line;
}

std::string_view Host::interruptedStatus() { return "0xC000013A after Ctrl-C"; }

// The zip holds no manual page; its README.txt lies beside quillmar.exe.
std::string_view Host::manual() { return "README.txt"; }

}  // namespace quillmar
