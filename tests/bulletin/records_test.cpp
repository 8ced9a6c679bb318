// SPDX-License-Identifier: ISC
// records_test.cpp -- tests of the entry cut from the record behind a marker, and of its slot
#include "bulletin/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bulletin/config.h"
#include "bulletin/log_tail.h"
#include "support/errors.h"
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
    for (const std::string& text : strings) run.config.exclusions.add(text);
  }

  Board board;
  quillmar::Run run{board.platform()};
};

std::string dots() { return std::string(kTailSize, '.'); }

/// A log tail of dots holding the text from the 1-based position on.
std::string tailWith(TextCount position, const std::string& text) {
  std::string tail = dots();
  tail.replace(static_cast<std::size_t>(position - 1), text.size(), text);
  tail.resize(kTailSize);
  return tail;
}

ExclusionList exclusionsOf(const std::vector<std::string>& strings) {
  ExclusionList exclusions;
  for (const std::string& text : strings) exclusions.add(text);
  return exclusions;
}

/// The entry line that callerLine gives, as the record cut takes it.
std::string lineOf(const std::string& name) { return name + " called at 14:35 on 12-21-93 "; }

TEST(RecordCutTest, TheEntryLineIsTheTextBeforeUsingInTheRecordsLast68Bytes) {
  struct Case {
    const char* what;
    TextCount markerAt;
    std::string placed;  // from the marker position on
    std::string line;
  };
  const Case cases[] = {
      // A line end first in the tail cuts three bytes.
      {"no line end", kMarkerAt, "CALLER #   101" + callerLine("NAME"), lineOf("NAME")},
      {"CR LF", kMarkerAt, "CALLER #   101\r\nX" + callerLine("NAME"), lineOf("NAME")},
      {"LF alone", kMarkerAt, "CALLER #   101\nXY" + callerLine("NAME"), lineOf("NAME")},
      {"CR alone", kMarkerAt, "CALLER #   101\rXY" + callerLine("NAME"), lineOf("NAME")},
      // A line end that the cut leaves stays in the entry line (the sentence drops it).
      {"LF after the CR cut stays", kMarkerAt, "CALLER #   101\rXY\n" + callerLine("NAME"), lineOf("\nNAME")},
      {"line end after a space stays", kMarkerAt, "CALLER #   101 \r\n" + callerLine("NAME"), lineOf(" \r\nNAME")},
      // Control bytes stay where they stand, so the pieces after them keep their offsets.
      {"control bytes", kMarkerAt, "CALLER #   101" + callerLine("A\x1b[2J\x07Z"), lineOf("A\x1b[2J\x07Z")},
      // A record of fewer than 80 bytes, near the end of the tail, starts its line nearer the
      // marker.
      {"80-byte record", 14919, "CALLER #   101" + callerLine("A"), lineOf("A")},
      {"79 bytes: from the number's last byte", 14920, "CALLER #   101" + callerLine("A"), lineOf("1A")},
      {"70 bytes", 14929, "CALLER #   101" + callerLine("A"), lineOf("ER #   101A")},
      {"67 bytes: the whole record", 14932, "CALLER #   101" + callerLine("A"), lineOf("LLER #   101A")},
      // The cut takes whatever stands at the position it is given; here the short record (the
      // whole tail) begins with CR LF. Of 66 or 65 bytes it loses only what exceeds 65, and the
      // CR or LF that stays begins the line; "abc" shows that no more is cut.
      {"67-byte record: CR and LF are cut", 14932, "..\r\nabc" + callerLine("NAME"), lineOf("abcNAME")},
      {"66 bytes: only the CR is cut", 14933, "..\r\nabc" + callerLine("NAME"), lineOf("\nabcNAME")},
      {"65 bytes: nothing is cut", 14934, "..\r\nabc" + callerLine("NAME"), lineOf("\r\nabcNAME")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cutRecord(tailWith(c.markerAt, c.placed), c.markerAt, ExclusionList()), c.line) << c.what;
  }
}

TEST(RecordCutTest, AnyExclusionStringAnywhereInTheRecordExcludesTheEntry) {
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
      // The bulletins show an entry without control bytes: one that then holds an excluded
      // string is excluded too.
      {{"SYSOP"}, "S\nYSOP", true},
      {{"sysop"}, "SY\x1b\x7fSOP", true},
      {{"SYSOP"}, "SY SOP", false},
      // A string that holds a control byte is sought in the record as it stands.
      {{"s\nYSOP"}, "S\nYSOP", true},
      {{"S\nYSOP"}, "SYSOP", false},
      {{""}, "JOHN", true},  // an empty string, which no configuration gives, occurs everywhere
      // Many strings, several of them with the same first letter, are sought together.
      {{"JOE", "JOHNNY", "J0HN", "DOT", "DOES", "OHNE", "NN", "BAUD!", "X", "DOE  "}, "JOHN DOE", false},
      {{"JOE", "JOHNNY", "J0HN", "DOT", "DOES", "OHNE", "NN", "BAUD!", "X", "-93 uS"}, "JOHN DOE", true},
      {{"JOE", "JOHNNY", "J0HN", "DOT", "DOES", "OHNE", "NN", "BAUD!", "X", "ohn\x01"}, "JOHN DOE", false},
  };
  for (const Case& c : cases) {
    std::string tail = tailWith(kMarkerAt, "CALLER #  4181\r\n  " + callerLine(c.name) + "\r\n");
    std::optional<std::string_view> line = cutRecord(tail, kMarkerAt, exclusionsOf(c.exclusions));
    std::string what = c.name + (c.exclusions.empty() ? "" : " / " + c.exclusions.back());
    if (c.excluded) {
      EXPECT_EQ(line, std::nullopt) << what;
    } else {
      EXPECT_EQ(line, lineOf(" " + c.name)) << what;
    }
  }
}

TEST(RecordCutTest, AnEntryLineWithoutUsingRaises5) {
  std::string tail = tailWith(kMarkerAt, "CALLER #   101BROKEN called at 14:35 on 12-21-93 via 2400 baud");
  auto cut = [&] { cutRecord(tail, kMarkerAt, ExclusionList()); };
  EXPECT_EQ(errorOf(cut), 5);
  EXPECT_EQ(detailOf(cut), "no \"using\" within the 80 bytes after the marker");
  // An excluded entry is passed over before its line is looked for.
  EXPECT_EQ(cutRecord(tail, kMarkerAt, exclusionsOf({"broken"})), std::nullopt);
}

// A caller chooses the name that the board logs: the slot keeps the sentence without the
// control bytes 00 to 1F and 7F, which would drive every later caller's terminal, and with the
// bytes from 80 up (the board's code page) as they are. The sentence is made before they are
// dropped, so that the time and the date are read where the log holds them.
TEST(RecordTest, EntriesAreKeptWithoutControlBytes) {
  struct Case {
    std::string line;  // the caller's line, on the line after the marker's
    std::string sentence;
  };
  const Case cases[] = {
      {callerLine("EVIL\x1b[2J\x1b[H\x07GUY"), "EVIL[2J[HGUY called this afternoon at 2:35 p.m."},
      {callerLine("A\x01\x02\x08\x09\x0b\x0c\x0e\x1f\x7f"
                  "B"),
       "AB called this afternoon at 2:35 p.m."},
      {callerLine("J\x8eRG \xb3\xc9\xcd\xff"), "J\x8eRG \xb3\xc9\xcd\xff called this afternoon at 2:35 p.m."},
      {"\nNAME called at 14:35 on 12-21-93 using", "NAME called this afternoon at 2:35 p.m."},
      // The hour is read across the tab, as a number is; the date holding a BEL is not today's.
      {"JOHN called at \t9:35 on 12-21-93 using", "JOHN called this morning at 9:35 a.m."},
      {"JOHN called at 14:35 on 12-2\a1-93 using", "JOHN called yesterday afternoon at 2:35 p.m."},
      // A control byte in the minutes leaves the sentence with them.
      {"JOHN called at 14:3\x1b on 12-21-93 using", "JOHN called this afternoon at 2:3 p.m."},
  };
  for (const Case& c : cases) {
    TailRun tail(1, dots());
    tail.place(kMarkerAt, "CALLER #  4181\r\n  " + c.line + "\r\n");
    EXPECT_FALSE(takeRecord(tail.run, kMarkerAt));
    EXPECT_EQ(tail.run.callers[1], c.sentence) << c.sentence;
  }
}

// An excluded entry leaves the slots, the count and the console as they were; a kept one is
// stored in the next slot and counted.
TEST(RecordTest, AnExcludedEntryChangesNothing) {
  struct Case {
    std::vector<std::string> exclusions;
    bool excluded;
  };
  for (const Case& c : {Case{{"ZED", "doe"}, true}, Case{{"ZED", "GUEST"}, false}}) {
    TailRun tail(1, dots());
    tail.place(kMarkerAt, "CALLER #  4181\r\n  " + callerLine("JOHN DOE") + "\r\n");
    tail.exclude(c.exclusions);
    // Two entries are already held.
    tail.run.entryCount = 2;
    tail.run.callers[1] = "FIRST";
    tail.run.callers[2] = "SECOND";
    EXPECT_FALSE(takeRecord(tail.run, kMarkerAt));
    const std::string& what = c.exclusions.back();
    if (c.excluded) {
      EXPECT_EQ(tail.run.entryCount, 2) << what;
      EXPECT_EQ(tail.run.callers[3], "") << what;
      EXPECT_EQ(tail.board.screen.stream, "") << what;
    } else {
      EXPECT_EQ(tail.run.entryCount, 3) << what;
      EXPECT_EQ(tail.run.callers[3], "JOHN DOE called this afternoon at 2:35 p.m.") << what;
      EXPECT_EQ(tail.board.screen.stream, " 3 ") << what;
    }
    EXPECT_EQ(tail.run.callers[1], "FIRST") << what;
    EXPECT_EQ(tail.run.callers[2], "SECOND") << what;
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
  EXPECT_EQ(tail.board.screen.at.row, 24);
  EXPECT_EQ(tail.board.screen.at.column, 5);
}

}  // namespace
}  // namespace quillmar::testing
