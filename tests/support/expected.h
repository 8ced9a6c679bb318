// SPDX-License-Identifier: ISC
// expected.h -- the expected texts of bulletins and console lines
#pragma once

// The texts the tests expect, in one place: console lines, bulletin bytes and caller-log
// entries. Header-only and independent of the program's code, so the unit tests and the
// tests of the real executable check against the same texts. The golden byte strings of the
// writer and run tests are written out in full there, as an independent check of these.

#include <string>
#include <vector>

namespace quillmar::testing {

// Console lines as redirected output shows them, each with its CR LF.
inline const std::string kWorking = "QUILLMAR Working...\r\n";
inline const std::string kCreditLine = "Compliments of Glenmorrow - (555)555-0123";
inline const std::string kClosing = "Done.  \r\n" + kCreditLine + "\r\n";
inline const std::string kMissingArgument = "Missing config filename\r\n";
inline const std::string kNotFound = "File not found. Check name of config file.\r\n";
inline const std::string kPausing = "Access denied, pausing 10 seconds before retry...\r\n";
inline const std::string kAborting = "Access denied 3 times, aborting...\r\n";

/// The error trap's line for any other failure: the number between two blanks.
inline std::string fatalError(int number) {
  return "Fatal error  " + std::to_string(number) + "     Bulletin not created ! \r\n";
}

/// The same line as a terminal row shows it, without the trailing blank.
inline std::string fatalErrorRow(int number) {
  return "Fatal error  " + std::to_string(number) + "     Bulletin not created !";
}

/// The running count as redirected output shows it: " 1  2 ... N ".
inline std::string countsOutput(int entries) {
  std::string counts;
  for (int count = 1; count <= entries; ++count) counts += " " + std::to_string(count) + " ";
  return counts;
}

/// Standard output of a normal run that took the given number of entries.
inline std::string normalRunOutput(int entries) { return kWorking + countsOutput(entries) + kClosing; }

/// The text repeated the given number of times.
inline std::string times(int count, const std::string& text) {
  std::string all;
  for (int i = 0; i < count; ++i) all += text;
  return all;
}

// Bulletin bytes.
inline const std::string kFiller = " Not enough info since user maintenance";
inline const std::string kScreenClear = "\x1b[40m\x1b[2J";

/// The color sequence of a foreground number: bright text on black.
inline std::string colorSequence(int number) { return "\x1b[1;" + std::to_string(number) + ";40m"; }

/// The color of entry line k (1 to 10): the cycle runs 32 to 37, then 31 onwards.
inline int entryColor(int k) { return 31 + k % 7; }

struct BulletinPair {
  std::string color;
  std::string plain;
};

/// The opening lines of both bulletins with the clear switch on: two blank lines, the control
/// line, the header naming the board and a blank line.
inline BulletinPair bulletinOpening(const std::string& boardName) {
  const std::string header = "   The last ten callers of " + boardName + " were:\r\n";
  return {"\r\n\r\n" + kScreenClear + "\x02\r\n" + colorSequence(31) + header + "\r\n",
          "\r\n\r\n\x0c\x02\r\n" + header + "\r\n"};
}

/// The closing lines of both bulletins with the clear switch on: a blank line and the control line.
inline BulletinPair bulletinClosing() { return {"\r\n\x05\x10" + kScreenClear + "\r\n", "\r\n\x05\x10\x0c\r\n"}; }

/// Both bulletins with the clear switch on for the entry sentences, newest first; fewer than
/// ten are completed with the filler line.
inline BulletinPair expectedBulletins(const std::string& boardName, std::vector<std::string> sentences) {
  sentences.resize(10, kFiller);
  BulletinPair files = bulletinOpening(boardName);
  for (int k = 1; k <= 10; ++k) {
    const std::string& text = sentences[static_cast<std::size_t>(k - 1)];
    files.color += colorSequence(entryColor(k)) + " " + text + "\r\n";
    files.plain += " " + text + "\r\n";
  }
  BulletinPair closing = bulletinClosing();
  files.color += closing.color;
  files.plain += closing.plain;
  return files;
}

// Caller-log entries.

/// An entry in the board's layout: the marker and a six-byte caller number on one line, the
/// caller's line on the next.
inline std::string logEntry(const std::string& name, const std::string& time, const std::string& date,
                            const std::string& number = "   101") {
  return "CALLER #" + number + "\r\n  " + name + " called at " + time + " on " + date + " using 2400 baud\r\n";
}

/// The line a board writes after an entry when the caller has logged off.
inline const std::string kLogoffLine = "   Logged off after 12 minutes\r\n";

/// The whole --help text, with the system's words for an interrupted run's status and for
/// where its manual is.
inline std::string usageText(const std::string& interrupted, const std::string& manual) {
  return "usage: quillmar CONFIG-FILE\n"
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
         "Exit status: 0 bulletins written, 1 any failure, " +
         interrupted + ".\nSee " + manual + ".\n";
}

}  // namespace quillmar::testing
