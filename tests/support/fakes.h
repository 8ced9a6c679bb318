// SPDX-License-Identifier: ISC
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bulletin/run.h"
#include "platform/clock.h"
#include "platform/memory_file_system.h"
#include "platform/screen.h"

namespace quillmar::testing {

/// The console lines of a run that begins and ends normally, as redirected output shows them.
inline const std::string kWorking = "QUILLMAR Working...\r\n";
inline const std::string kClosing = "Done.  \r\nCompliments of Glenmorrow - (555)555-0123\r\n";

/// A clock that stands still until slept on: each sleep moves every reading on by its length.
class FakeClock : public Clock {
 public:
  CalendarDate date{1993, 12, 21};
  double timeOfDay = 12 * 3600.0;
  double monotonic = 5000.0;
  std::vector<double> sleeps;
  std::function<void()> onSleep;  // runs after each sleep, e.g. to release a held file

  CalendarDate today() override { return date; }
  double secondsSinceMidnight() override { return timeOfDay; }
  double monotonicSeconds() override { return monotonic; }
  void sleepFor(double seconds) override;
};

/// A screen that records what reaches standard output when redirected, and draws a grid of
/// cells when it plays a terminal, so that tests can read rows and the cursor.
class RecordingScreen : public Screen {
 public:
  explicit RecordingScreen(bool asTerminal = false, int displayRows = 25);

  bool terminal;
  bool inputTerminal = false;
  ScreenPosition startCursor{24, 1};  // where a terminal's cursor is found
  std::string stream;                 // the redirected text stream
  std::vector<std::string> grid;      // rows of 80 cells, for a terminal
  ScreenPosition at{24, 1};
  bool begun = false;
  bool restored = false;
  int keyWaits = 0;
  int cursorQueries = 0;

  /// A row of the grid without its trailing blanks.
  std::string row(int number) const;

  bool isTerminal() override { return terminal; }
  bool inputIsTerminal() override { return inputTerminal; }
  int rows() override { return static_cast<int>(grid.size()); }
  void begin() override { begun = true; }
  ScreenPosition cursor() override;
  void clear() override;
  void place(ScreenPosition position) override { at = position; }
  void put(std::string_view bytes) override;
  void lineEnd() override;
  void scrollUp() override;
  void flush() override {}
  void restore() override { restored = true; }
  void waitForKey() override { ++keyWaits; }
};

/// A board in memory: its files, clock and screen, and a run on them.
struct Board {
  MemoryFileSystem files;
  FakeClock clock;
  RecordingScreen screen;

  Platform platform() { return Platform{files, clock, screen}; }
  int run(const std::string& commandLine) { return runBulletin(platform(), commandLine); }
};

/// A caller-log entry in the board's layout: the marker and a six-byte caller number on one
/// line, the caller's line on the next.
std::string logEntry(const std::string& name, const std::string& time, const std::string& date,
                     const std::string& number = "   101");

/// Configuration text of the four values and exclusion strings, each line ended by CR LF.
std::string configText(const std::vector<std::string>& lines);

}  // namespace quillmar::testing
