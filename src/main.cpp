// SPDX-License-Identifier: ISC
#include <cstdio>
#include <cstring>

#include "bulletin/run.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/interrupts.h"
#include "platform/posix_file_system.h"
#include "platform/screen.h"

namespace {

const char kUsage[] =
    "usage: quillmar config-file\n"
    "\n"
    "Writes the last-ten-callers bulletins named in config-file (BASE.clr with ANSI colour,\n"
    "BASE.bbs in plain text) from the tail of the board's callers.log.\n"
    "See quillmar(1).\n";

const char kVersion[] = "quillmar " QUILLMAR_VERSION
                        "\nCopyright (c) 2026 The QUILLMAR developers"
                        "\nISC licence: free to use, copy, modify and distribute, without warranty.\n";

bool isWholeCommandLine(int argc, char** argv, const char* option) {
  return argc == 2 && std::strcmp(argv[1], option) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (isWholeCommandLine(argc, argv, "--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (isWholeCommandLine(argc, argv, "--version")) {
    std::fputs(kVersion, stdout);
    return 0;
  }
  quillmar::installInterruptHandlers();
  quillmar::PosixFileSystem files;
  quillmar::PosixClock clock;
  quillmar::PosixScreen screen;
  quillmar::PosixDiagnostics diagnostics;
  return quillmar::runBulletin(quillmar::Platform{files, clock, screen, diagnostics},
                               quillmar::joinArguments(argc, argv));
}
