// SPDX-License-Identifier: ISC
// main.cpp -- quillmar: write the last-ten-callers bulletins of a bulletin-board system
#include <cstring>
#include <string>

#include "bulletin/run.h"
#include "platform/host.h"

namespace {

// The usage, around the words of this system for an interrupted run's exit status and its manual.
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
    "Exit status: 0 bulletins written, 1 any failure, ";
const char kUsageSee[] = ".\nSee ";

// The version and the copyright line come from the build, which takes them from the project's
// definition and LICENSE.
const char kVersion[] = "quillmar " QUILLMAR_VERSION "\n" QUILLMAR_COPYRIGHT
                        "\nISC licence: free to use, copy, modify and distribute, without warranty.\n";

// An option counts only as the sole argument: "--help x" makes argc 3 and "./--help" compares
// unequal, so both go on to the run as its command line. Testing argc first keeps strcmp from a
// null argv[1] when no argument is given.
bool isWholeCommandLine(int argc, char** argv, const char* option) {
  return argc == 2 && std::strcmp(argv[1], option) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  quillmar::Host host;
  if (!host.ready()) return quillmar::kFailureStatus;
  if (isWholeCommandLine(argc, argv, "--help")) {
    return host.print(std::string(kUsage)
                          .append(quillmar::Host::interruptedStatus())
                          .append(kUsageSee)
                          .append(quillmar::Host::manual())
                          .append(".\n"));
  }
  if (isWholeCommandLine(argc, argv, "--version")) return host.print(kVersion);
  return quillmar::runBulletin(host.prepareRun(), quillmar::Host::commandLine(argc, argv));
}
