// SPDX-License-Identifier: ISC
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "bulletin/run.h"
#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/interrupts.h"
#include "platform/posix_file_system.h"
#include "platform/screen.h"
#include "platform/standard_streams.h"
#include "platform/write_whole.h"

namespace {

const char kUsage[] =
    "usage: quillmar CONFIG-FILE\n"
    "       quillmar --help | --version\n"
    "\n"
    "Writes the last-ten-callers bulletins of a bulletin-board system: BASE.clr with\n"
    "ANSI colour and BASE.bbs in plain text, from the tail of its callers.log.\n"
    "\n"
    "  CONFIG-FILE  the configuration file, naming BASE and the board directory; the\n"
    "               whole command line is its path, and a file named --help or\n"
    "               --version is given as ./--help or ./--version\n"
    "  --help       print this help and exit\n"
    "  --version    print the version, copyright and licence and exit\n"
    "\n"
    "Exit status: 0 bulletins written, 1 any failure, 128+N interrupted by signal N.\n"
    "See quillmar(1).\n";

const char kVersion[] = "quillmar " QUILLMAR_VERSION
                        "\nCopyright (c) 2026 The QUILLMAR developers"
                        "\nISC licence: free to use, copy, modify and distribute, without warranty.\n";

bool isWholeCommandLine(int argc, char** argv, const char* option) {
  return argc == 2 && std::strcmp(argv[1], option) == 0;
}

// Writes the text to standard output; a standard output that refuses it fails the command.
int printText(quillmar::Diagnostics& diagnostics, std::string_view text) {
  int error = quillmar::writeWhole(STDOUT_FILENO, text);
  if (error == 0) return quillmar::kSuccessStatus;
  diagnostics.report(quillmar::standardOutputFailure(error));
  return quillmar::kFailureStatus;
}

}  // namespace

int main(int argc, char** argv) {
  if (!quillmar::occupyClosedStandardStreams()) return quillmar::kFailureStatus;
  quillmar::PosixDiagnostics diagnostics;
  if (isWholeCommandLine(argc, argv, "--help")) return printText(diagnostics, kUsage);
  if (isWholeCommandLine(argc, argv, "--version")) return printText(diagnostics, kVersion);
  quillmar::installInterruptHandlers();
  quillmar::PosixFileSystem files;
  quillmar::PosixClock clock;
  quillmar::PosixScreen screen(diagnostics);
  return quillmar::runBulletin(quillmar::Platform{files, clock, screen, diagnostics},
                               quillmar::joinArguments(argc, argv));
}
