// SPDX-License-Identifier: ISC
#include "bulletin/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bulletin/scan.h"
#include "support/fakes.h"

namespace quillmar::testing {
namespace {

constexpr std::size_t kTailSize = LogTail::kSize;
constexpr TextCount kMarkerAt = 1000;

/// The caller's line of an entry of today at 14:35, ended by "using".
std::string callerLine(const std::string& name) { return name + " called at 14:35 on 12-21-93 using 2400 baud"; }

/// A run whose log tail is dots with the text placed from the 1-based position on, and
/// whose error trap is armed.
struct TailRun {
  explicit TailRun(TextCount position, const std::string& text, bool terminal = false) {
    board.screen.terminal = terminal;
    run.logTail.bytes.fill('\0');
    place(position, text);
    armErrorTrap(run);
  }

  void place(TextCount position, const std::string& text) {
    std::size_t start = static_cast<std::size_t>(position - 1);
    std::size_t length = std::min(text.size(), run.logTail.bytes.size() - start);
    std::copy_n(text.begin(), length, run.logTail.bytes.begin() + static_cast<std::ptrdiff_t>(start));
  }

  void exclude(const std::vector<std::string>& strings) {
    for (const std::string& text : strings) run.config.exclusions.slot(++run.config.exclusions.count) = text;
  }

  Board board;
  quillmar::Run run{board.platform()};
};

std::string dots() { return std::string(kTailSize, '.'); }

// A caller chooses the name that the board logs: the entry keeps it without the control bytes
// 00 to 1F and 7F, which would drive every later caller's terminal, and with the bytes from 80
// up (the board's code page) as they are.
TEST(RecordTest, EntriesAreKeptWithoutControlBytes) {
  struct Case {
    std::string name;
    std::string sentence;
  };
  const Case cases[] = {
      {"EVIL\x1b[2J\x1b[H\x07GUY", "EVIL[2J[HGUY called this afternoon at 2:35 p.m."},
      {"A\x01\x02\x08\x09\x0b\x0c\x0e\x1f\x7f"
       "B",
       "AB called this afternoon at 2:35 p.m."},
      {"J\x8eRG \xb3\xc9\xcd\xff", "J\x8eRG \xb3\xc9\xcd\xff called this afternoon at 2:35 p.m."},
  };
  for (const Case& c : cases) {
    TailRun tail(1, dots());
    tail.place(kMarkerAt, "CALLER #  4181\r\n  " + callerLine(c.name) + "\r\n");
    EXPECT_FALSE(takeRecord(tail.run, kMarkerAt));
    EXPECT_EQ(tail.run.callers[1], c.sentence);
  }
}

TEST(ExclusionTest, AnyStringAnywhereInTheRecordExcludesTheEntry) {
  struct Case {
    std::vector<std::string> exclusions;
    std::string name;
    bool excluded;
  };
  const Case cases[] = {
      {{}, "JOHN DOE", false},
      {{"john"}, "JOHN DOE", true},
      {{"JOHN"}, "john doe", true},
      {{"ZED", "GUEST"}, "JOHN DOE", false},
      {{"ZED", "doe"}, "JOHN DOE", true},
      {{"JOHN  DOE"}, "JOHN DOE", false},
      {{"4181"}, "JOHN DOE", true},   // only in the caller number
      {{"Baud"}, "JOHN DOE", true},   // only after "using"
      {{"14:35"}, "JOHN DOE", true},  // the time
      {{" "}, "JOHN", true},          // the bytes "LLER #" begin every record
      {{"ER"}, "JOHN", true},
      {{"#"}, "JOHN", true},
      {{"ren\xE9"}, "REN\xE9", true},  // bytes from 0x80 up match exactly
      {{"\xFF"}, "JOHN\xFF", true},
      {{"\xE9"}, "REN\xC9", false},  // and are not folded
      {{"\xC9"}, "REN\xE9", false},
      // An entry is kept without control bytes: one that then holds an excluded string is
      // excluded too.
      {{"SYSOP"}, "S\nYSOP", true},
      {{"sysop"}, "SY\x1b\x7fSOP", true},
      {{"SYSOP"}, "SY SOP", false},
  };
  for (const Case& c : cases) {
    TailRun tail(1, dots());
    tail.place(kMarkerAt, "CALLER #  4181\r\n  " + callerLine(c.name) + "\r\n");
    tail.exclude(c.exclusions);
    // Two entries are already held; an excluded third must leave everything as it was.
    tail.run.entryCount = 2;
    tail.run.callers[1] = "FIRST";
    tail.run.callers[2] = "SECOND";
    EXPECT_FALSE(takeRecord(tail.run, kMarkerAt)) << c.name;
    std::string what = c.name + (c.exclusions.empty() ? "" : " / " + c.exclusions.back());
    if (c.excluded) {
      EXPECT_EQ(tail.run.entryCount, 2) << what;
      EXPECT_EQ(tail.run.callers[3], "") << what;
      EXPECT_EQ(tail.board.screen.stream, "") << what;
    } else {
      EXPECT_EQ(tail.run.entryCount, 3) << what;
      EXPECT_EQ(tail.run.callers[3], c.name + " called this afternoon at 2:35 p.m.") << what;
      EXPECT_EQ(tail.board.screen.stream, " 3 ") << what;
    }
    EXPECT_EQ(tail.run.callers[1], "FIRST") << what;
    EXPECT_EQ(tail.run.callers[2], "SECOND") << what;
  }
}

TEST(EntryLineTest, LineEndFirstInTheTailCutsThreeBytes) {
  struct Case {
    const char* what;
    std::string afterNumber;  // from the marker position + 14 on
    std::string sentence;
  };
  const std::string today = " called this afternoon at 2:35 p.m.";
  const Case cases[] = {
      {"no line end", callerLine("NAME"), "NAME" + today},
      {"CR LF", "\r\nX" + callerLine("NAME"), "NAME" + today},
      {"LF alone", "\nXY" + callerLine("NAME"), "NAME" + today},
      {"CR alone", "\rXY" + callerLine("NAME"), "NAME" + today},
      // A line end that the cut leaves in the entry is dropped with the other control bytes.
      {"LF after the CR cut stays", "\rXY\n" + callerLine("NAME"), "NAME" + today},
      {"line end after a space stays", " \r\n" + callerLine("NAME"), "NAME" + today},
  };
  for (const Case& c : cases) {
    TailRun tail(1, dots());
    tail.place(kMarkerAt, "CALLER #   101" + c.afterNumber);
    takeRecord(tail.run, kMarkerAt);
    EXPECT_EQ(tail.run.callers[1], c.sentence) << c.what;
  }
}

TEST(EntryLineTest, ShortRecordsNearTheEndOfTheTailStartNearerTheMarker) {
  struct Case {
    TextCount markerAt;
    std::string sentence;
  };
  const std::string rest = "A called this afternoon at 2:35 p.m.";
  const Case cases[] = {
      {14919, rest},                   // 80-byte record: the line starts 14 bytes behind the marker
      {14920, "1" + rest},             // 79 bytes: the tail starts at the number's last byte
      {14929, "ER #   101" + rest},    // 70 bytes
      {14932, "LLER #   101" + rest},  // 67 bytes: the tail is the whole record
  };
  for (const Case& c : cases) {
    TailRun tail(c.markerAt, "CALLER #   101" + callerLine("A"));
    takeRecord(tail.run, c.markerAt);
    EXPECT_EQ(tail.run.callers[1], c.sentence) << "marker at " << c.markerAt;
  }
}

TEST(EntryLineTest, ShortTailsThatBeginWithALineEndKeepNoneOfIt) {
  // takeRecord cuts whatever stands at the position it is given; here the short record (the
  // whole tail) begins with CR LF. Of 66 or 65 bytes it loses only what exceeds 65, and the
  // CR or LF that stays is dropped as a control byte; "abc" shows that no more is cut.
  struct Case {
    TextCount position;
    std::string sentence;
  };
  const std::string today = " called this afternoon at 2:35 p.m.";
  const Case cases[] = {
      {14932, "abcNAME" + today},  // 67 bytes: CR and LF are cut
      {14933, "abcNAME" + today},  // 66 bytes: only the CR is cut
      {14934, "abcNAME" + today},  // 65 bytes: nothing is cut
  };
  for (const Case& c : cases) {
    TailRun tail(c.position + 2, "\r\nabc" + callerLine("NAME"));
    takeRecord(tail.run, c.position);
    EXPECT_EQ(tail.run.callers[1], c.sentence) << "record of " << 14999 - c.position << " bytes";
  }
}

TEST(EntryLineTest, EntryWithoutUsingEndsTheRunAfterTheCountsShown) {
  TailRun tail(1, dots());
  for (TextCount k = 0; k < 4; ++k) {
    std::string line =
        k < 3 ? callerLine("N" + std::to_string(k + 1)) : "BROKEN called at 14:35 on 12-21-93 via 2400 baud";
    tail.place(kMarkerAt + 100 * k, "CALLER #   101" + line);
  }
  for (TextCount k = 0; k < 3; ++k) EXPECT_FALSE(takeRecord(tail.run, kMarkerAt + 100 * k));
  EXPECT_THROW(takeRecord(tail.run, kMarkerAt + 300), RunEnd);
  EXPECT_EQ(tail.board.screen.stream, " 1  2  3 " + fatalError(5));
  // The log tail here is the whole log, so the marker's offset is its position less one; the
  // line without a line end is shown up to 80 bytes.
  EXPECT_EQ(tail.board.diagnostics.lines,
            std::vector<std::string>{"quillmar: callers.log: entry at offset 1299 (caller 101): no \"using\" within "
                                     "the 80 bytes after the marker: \"BROKEN called at 14:35 on 12-21-93 via 2400 "
                                     "baud" +
                                     std::string(32, '.') + "\" (error 5)"});
  EXPECT_EQ(tail.run.callers[4], "") << "the broken entry is never stored";
}

TEST(RunningCountTest, TenthEntryShowsTheCountTenOnRow24AndEndsTheScan) {
  TailRun tail(1, dots(), true);
  for (TextCount k = 0; k < 10; ++k)
    tail.place(kMarkerAt + 100 * k, "CALLER #   101" + callerLine("N" + std::to_string(k)));
  for (TextCount k = 0; k < 9; ++k) ASSERT_FALSE(takeRecord(tail.run, kMarkerAt + 100 * k)) << "entry " << k + 1;
  EXPECT_EQ(tail.board.screen.grid[23], " 9 " + std::string(77, ' '));
  EXPECT_TRUE(takeRecord(tail.run, kMarkerAt + 900));
  EXPECT_EQ(tail.board.screen.grid[23], " 10 " + std::string(76, ' '));
  EXPECT_EQ(tail.run.console.position().row, 24);
  EXPECT_EQ(tail.run.console.position().column, 5);
}

}  // namespace
}  // namespace quillmar::testing
