// SPDX-License-Identifier: ISC
// scan_test.cpp -- tests of the backward search of the caller log's tail for its newest entries
#include "bulletin/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bulletin/log_tail.h"
#include "support/fakes.h"

namespace quillmar::testing {
namespace {

constexpr std::size_t kTailSize = LogTail::kSize;

/// An entry with its caller's line right behind the six-byte caller number, so that it fits
/// in few bytes: "CALLER #", the number, NAME " called at 14:35 on 12-21-93 using" (49 bytes
/// for a one-letter name).
std::string compactEntry(const std::string& name, const std::string& number = "   101") {
  return "CALLER #" + number + name + " called at 14:35 on 12-21-93 using";
}

/// The sentence a compact entry of today becomes.
std::string compactSentence(const std::string& name) { return name + " called this afternoon at 2:35 p.m."; }

/// A log of exactly the tail's size, so log and tail positions agree, filled with dots and
/// holding each text from its 1-based position on.
// Every marker the search finds in the tail, newest first.
std::vector<TextCount> allMarkers(std::string_view tail) {
  std::vector<TextCount> markers;
  MarkerSearch search(tail);
  while (TextCount marker = search.next()) markers.push_back(marker);
  return markers;
}

std::string tailWith(const std::vector<std::pair<std::size_t, std::string>>& placed) {
  std::string log(kTailSize, '.');
  for (const auto& [position, text] : placed) log.replace(position - 1, text.size(), text);
  log.resize(kTailSize);
  return log;
}

std::vector<Text> fillers(int count) { return std::vector<Text>(static_cast<std::size_t>(count), kFillerLine); }

// The window search alone: the positions that it finds in a tail, newest first.
TEST(MarkerSearchTest, FindsTheLeftmostMarkerOfEachWindowFromTheEnd) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::size_t, std::string>> placed;
    std::vector<TextCount> found;
  };
  const std::string marker = "CALLER #";
  const Case cases[] = {
      {"no marker", {}, {}},
      {"lower case only", {{14000, "caller #"}}, {}},
      {"inside the first window", {{14992, marker}}, {14992}},
      {"ending on the tail's last byte", {{14993, marker}}, {}},
      {"inside the second window", {{14932, marker}}, {14932}},
      {"straddling the first two windows", {{14935, marker}}, {}},
      {"inside the lowest window", {{56, marker}}, {56}},
      {"below the lowest window", {{55, marker}}, {}},
      {"two in one window", {{9960, marker}, {9990, marker}}, {9960}},
      {"66 bytes before a find", {{9934, marker}, {10000, marker}}, {10000}},
      {"67 bytes before a find", {{9933, marker}, {10000, marker}}, {10000, 9933}},
      {"at 2, the window after a find at 125", {{2, marker}, {125, marker}}, {125, 2}},
      {"at 1, below the window after a find at 124", {{1, marker}, {124, marker}}, {124}},
  };
  for (const Case& c : cases) EXPECT_EQ(allMarkers(tailWith(c.placed)), c.found) << c.what;
}

/// A board whose caller log holds the given bytes, opened as the run opens it, with the
/// error trap armed.
struct ScannedBoard {
  explicit ScannedBoard(const std::string& log) {
    board.files.addFile("BBS/callers.log", log);
    run.logChannel = 1;
    run.channels.openChannel("BBS\\callers.log", run.logChannel, ChannelMode::byteRead);
    armErrorTrap(run);
  }

  void scan() { scanCallerLog(run); }

  /// Scans the log; answers slot 1, or the console's text when the run ended in the scan.
  Text scanForFirstSlot() {
    try {
      scanCallerLog(run);
    } catch (const RunEnd&) {
      return board.screen.stream;
    }
    return run.callers[1];
  }

  /// Slots 1 to 10 of the caller table.
  std::vector<Text> slots() const { return std::vector<Text>(run.callers.slots.begin() + 1, run.callers.slots.end()); }

  Board board;
  quillmar::Run run{board.platform()};
};

TEST(ScanTest, MarkerPositionsDecideWhetherAnEntryIsFound) {
  struct Case {
    std::size_t position;
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      // Found by the first window; the seven bytes left behind it hold no "using".
      {14992, "CALLER #", fatalError(5)},
      // Its last byte is the tail's last byte, which no window reaches.
      {14993, "CALLER #", kFillerLine},
      // Found by the second window; its record is shorter than the tail, so the line starts
      // with the marker's own bytes.
      {14932, compactEntry("A"), "LLER #   101" + compactSentence("A")},
      // Straddling the first two windows, wholly inside neither.
      {14933, compactEntry("A"), kFillerLine},
      {14934, compactEntry("A"), kFillerLine},
      {14935, compactEntry("A"), kFillerLine},
      // The lowest window starts at position 56.
      {56, compactEntry("A"), compactSentence("A")},
      {55, compactEntry("A"), kFillerLine},
  };
  for (const Case& c : cases) {
    ScannedBoard scanned(tailWith({{c.position, c.text}}));
    EXPECT_EQ(scanned.scanForFirstSlot(), c.outcome) << "marker at tail position " << c.position;
  }
}

TEST(ScanTest, AfterAFindTheLowestWindowStartsAtPositionTwoButNeverOne) {
  // A find at 125 leaves the window 2 to 65; a find at 124 would leave 1 to 64, too low.
  ScannedBoard fromTwo(tailWith({{2, compactEntry("OLD")}, {125, compactEntry("NEW")}}));
  fromTwo.scan();
  EXPECT_EQ(fromTwo.run.entryCount, 2);
  EXPECT_EQ(fromTwo.run.callers[2], compactSentence("OLD"));

  ScannedBoard fromOne(tailWith({{1, compactEntry("OLD")}, {124, compactEntry("NEW")}}));
  fromOne.scan();
  EXPECT_EQ(fromOne.run.entryCount, 1);
  EXPECT_EQ(fromOne.run.callers[2], kFillerLine);
}

/// Eight compact entries E1 (oldest) to E8, E8 at position 14900 and each older one the
/// given distance before the next.
std::string eightEntriesApart(std::size_t distance) {
  std::vector<std::pair<std::size_t, std::string>> entries;
  for (std::size_t n = 1; n <= 8; ++n)
    entries.push_back({14900 - distance * (8 - n), compactEntry("E" + std::to_string(n))});
  return tailWith(entries);
}

TEST(ScanTest, MarkersSixtyBytesApartAreFoundOnlyEverySecondOne) {
  ScannedBoard scanned(eightEntriesApart(60));
  scanned.scan();
  std::vector<Text> expected{compactSentence("E8"), compactSentence("E6"), compactSentence("E4"),
                             compactSentence("E2")};
  for (const Text& filler : fillers(6)) expected.push_back(filler);
  EXPECT_EQ(scanned.slots(), expected);
  EXPECT_EQ(scanned.run.entryCount, 4);
}

TEST(ScanTest, MarkersSixtySevenBytesApartAreAllFound) {
  ScannedBoard scanned(eightEntriesApart(67));
  scanned.scan();
  std::vector<Text> expected;
  for (int n = 8; n >= 1; --n) expected.push_back(compactSentence("E" + std::to_string(n)));
  for (const Text& filler : fillers(2)) expected.push_back(filler);
  EXPECT_EQ(scanned.slots(), expected);
}

TEST(ScanTest, OnlyTheLeftMarkerOfAWindowIsTaken) {
  // The window of positions 9956 to 10019 holds both markers; the older one's record runs on
  // over the newer one, whose line then ends the older entry's line.
  ScannedBoard scanned(tailWith({{9960, "CALLER #   101OLD"}, {9990, compactEntry("NEW", "   102")}}));
  scanned.scan();
  EXPECT_EQ(scanned.run.entryCount, 1);
  std::vector<Text> expected{"OLD.............CALLER #   102NEW called this afternoon at 2:35 p.m."};
  for (const Text& filler : fillers(9)) expected.push_back(filler);
  EXPECT_EQ(scanned.slots(), expected);
}

TEST(ScanTest, StopsAtTheTenthEntryWithoutLookingAtOlderOnes) {
  // The oldest entry has no "using": reaching it would end the run with error 5.
  std::vector<std::pair<std::size_t, std::string>> entries{{14900 - 67 * 10, "CALLER #   100BROKEN ENTRY"}};
  for (std::size_t n = 2; n <= 11; ++n)
    entries.push_back({14900 - 67 * (11 - n), compactEntry("E" + std::to_string(n))});
  ScannedBoard scanned(tailWith(entries));
  scanned.scan();
  std::vector<Text> expected;
  for (int n = 11; n >= 2; --n) expected.push_back(compactSentence("E" + std::to_string(n)));
  EXPECT_EQ(scanned.slots(), expected);
  EXPECT_EQ(scanned.run.entryCount, 10);
  EXPECT_EQ(scanned.board.screen.stream, " 1  2  3  4  5  6  7  8  9  10 ");
}

TEST(ScanTest, ThreeEntriesFillTheFirstSlotsNewestFirst) {
  ScannedBoard scanned(std::string(200, '-') + logEntry("ANN", "08:15", "12-20-93", "   201") +
                       logEntry("BOB", "14:35", "12-21-93", "   202") + logEntry("CAT", "21:05", "12-21-93", "   203"));
  scanned.scan();
  std::vector<Text> expected{"CAT called this evening at 9:05 p.m.", "BOB called this afternoon at 2:35 p.m.",
                             "ANN called yesterday morning at 8:15 a.m."};
  for (const Text& filler : fillers(7)) expected.push_back(filler);
  EXPECT_EQ(scanned.slots(), expected);
  EXPECT_EQ(scanned.board.screen.stream, " 1  2  3 ");
}

TEST(ScanTest, LogsWithoutAFindableMarkerGiveTenFillerLines) {
  std::string lowerCase;
  for (int n = 0; n < 20; ++n) lowerCase += "caller #   101\r\n  ANN called at 08:15 on 12-20-93 using 2400 baud\r\n";
  struct Case {
    const char* what;
    std::string log;
  };
  const Case cases[] = {
      {"empty log", ""},
      {"log without markers", std::string(3000, 'x') + "CALLER" + std::string(100, ' ')},
      {"marker in lower case only", lowerCase},
  };
  for (const Case& c : cases) {
    ScannedBoard scanned(c.log);
    scanned.scan();
    EXPECT_EQ(scanned.slots(), fillers(10)) << c.what;
    EXPECT_EQ(scanned.run.entryCount, 0) << c.what;
    EXPECT_EQ(scanned.board.screen.stream, "") << c.what;
  }
}

TEST(LogTailTest, HoldsTheFinalBytesOfTheLogAndZeroBytesAfterAShortOne) {
  struct Case {
    std::size_t size;
    std::size_t firstByteLoaded;  // 1-based position in the log
  };
  const Case cases[] = {{0, 1}, {100, 1}, {15000, 1}, {15001, 2}, {40000, 25001}};
  for (const Case& c : cases) {
    // Letters in an uneven pattern, so a tail taken from the wrong offset cannot match.
    std::string log(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) log[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    ScannedBoard scanned(log);
    scanned.scan();
    std::string expected = log.substr(c.firstByteLoaded - 1);
    expected.resize(kTailSize, '\0');
    EXPECT_EQ(std::string(scanned.run.logTail.view()), expected) << "log of " << c.size << " bytes";
  }
}

}  // namespace
}  // namespace quillmar::testing
