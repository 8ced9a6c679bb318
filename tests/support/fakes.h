// SPDX-License-Identifier: ISC
// fakes.h -- a clock, a screen and diagnostics that record, and a board in memory
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bulletin/run.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "support/expected.h"
#include "support/memory_file_system.h"

namespace quillmar::testing {

/// A clock that stands still until slept on: each sleep moves the monotonic reading on by its
/// length.
class FakeClock : public Clock {
 public:
  CalendarDate date{1993, 12, 21};
  double monotonic = 5000.0;
  std::vector<double> sleeps;
  std::function<void()> onSleep;  // runs after each sleep, e.g. to release a held file

  CalendarDate today() override { return date; }
  double monotonicSeconds() override { return monotonic; }
  void sleepFor(double seconds) override;
};

/// A screen that records what reaches standard output when redirected (or before a terminal
/// is taken over), and draws a grid of cells when it plays a terminal, so that tests can read
/// rows and the cursor.
class RecordingScreen : public Screen {
 public:
  explicit RecordingScreen(bool asTerminal = false, int displayRows = 25, int displayColumns = 80);

  bool terminal;
  bool inputTerminal = false;
  bool answersCursor = true;          // whether the terminal tells where its cursor is
  ScreenPosition startCursor{24, 1};  // where a terminal's cursor is found
  std::string stream;                 // the redirected text stream
  std::vector<std::string> grid;      // rows of cells, for a terminal
  ScreenPosition at{24, 1};
  bool begun = false;
  bool restored = false;
  int keyWaits = 0;
  int cursorQueries = 0;

  /// A row of the grid without its trailing blanks.
  std::string row(int number) const;

  /// Gives the grid another size, keeping its bottom rows and the left of each row, as a
  /// terminal window does when it is resized; the next displayChanged() tells of it.
  void resize(int displayRows, int displayColumns);

  bool isTerminal() override { return terminal; }
  bool inputIsTerminal() override { return inputTerminal; }
  ScreenSize size() override { return ScreenSize{static_cast<int>(grid.size()), columns_}; }
  void begin() override { begun = true; }
  bool displayChanged() override;
  std::optional<ScreenPosition> cursor() override;
  void clear() override;
  void place(ScreenPosition position) override { at = position; }
  void put(std::string_view bytes) override;
  void lineEnd() override;
  void scrollUp() override;
  void flush() override {}
  void restore() override { restored = true; }
  void waitForKey() override { ++keyWaits; }

 private:
  bool drawing() const { return terminal && begun; }

  int columns_;
  bool changed_ = false;
};

/// Diagnostics kept as lines, without their line ends.
class RecordingDiagnostics : public Diagnostics {
 public:
  std::vector<std::string> lines;

  void report(std::string_view line) override { lines.emplace_back(line); }
};

/// Interruptions that never come, counting how often they were held off and whether they are
/// held off now.
class CountingInterruptions : public Interruptions {
 public:
  int holds = 0;
  bool heldOff = false;

  void holdOff() noexcept override {
    ++holds;
    heldOff = true;
  }
  void release() noexcept override { heldOff = false; }
};

/// What a commit in a test waits on and holds off: a clock that stands still until slept on,
/// and interruptions that only count.
struct CommitFakes {
  FakeClock clock;
  CountingInterruptions interruptions;

  CommitSystem system() { return {clock, interruptions}; }
};

/// A board in memory: its files, clock, screen, diagnostics and interruptions, and a run on them.
struct Board {
  MemoryFileSystem files;
  FakeClock clock;
  RecordingScreen screen;
  RecordingDiagnostics diagnostics;
  CountingInterruptions interruptions;

  Platform platform() { return Platform{files, clock, screen, diagnostics, interruptions}; }
  int run(const std::string& commandLine) { return runBulletin(platform(), commandLine); }
};

/// Configuration text of the four values and exclusion strings, each line ended by CR LF.
std::string configText(const std::vector<std::string>& lines);

/// Every path of the file system with its bytes (nothing for a directory), to show that a
/// run changed nothing.
std::map<std::string, std::optional<std::string>> snapshot(const MemoryFileSystem& files);

}  // namespace quillmar::testing
