// SPDX-License-Identifier: ISC
// phrase_test.cpp -- tests of the bulletin sentence made from a caller's entry line
#include "bulletin/phrase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/errors.h"
#include "support/fakes.h"

namespace quillmar::testing {
namespace {

constexpr char kToday[] = "12-21-93";

struct PhraseCase {
  const char* entry;
  const char* sentence;
};

TEST(CallPhraseTest, RewritesEntriesByTheirPieces) {
  const PhraseCase cases[] = {
      // The hour decides the part of the day and the suffix; the date decides the day word.
      {"JOHN DOE called at 14:35 on 12-21-93", "JOHN DOE called this afternoon at 2:35 p.m."},
      {"JOHN DOE called at 21:05 on 12-20-93", "JOHN DOE called last night at 9:05 p.m."},
      {"JOHN DOE called at 00:10 on 12-20-93", "JOHN DOE called yesterday morning at 0:10 a.m."},
      {"JOHN DOE called at 00:10 on 12-21-93", "JOHN DOE called this morning at 0:10 a.m."},
      {"JOHN DOE called at 11:59 on 12-21-93", "JOHN DOE called this morning at 11:59 a.m."},
      {"JOHN DOE called at 11:59 on 12-20-93", "JOHN DOE called yesterday morning at 11:59 a.m."},
      {"JOHN DOE called at 12:00 on 12-21-93", "JOHN DOE called this afternoon at 12:00 p.m."},
      {"JOHN DOE called at 12:00 on 12-20-93", "JOHN DOE called yesterday afternoon at 12:00 p.m."},
      {"JOHN DOE called at 17:59 on 12-20-93", "JOHN DOE called yesterday afternoon at 5:59 p.m."},
      {"JOHN DOE called at 18:00 on 12-21-93", "JOHN DOE called this evening at 6:00 p.m."},
      {"JOHN DOE called at 18:00 on 12-20-93", "JOHN DOE called last night at 6:00 p.m."},
      {"JOHN DOE called at 20:15 on 12-21-93", "JOHN DOE called this evening at 8:15 p.m."},
      {"JOHN DOE called at 20:15 on 12-20-93", "JOHN DOE called last night at 8:15 p.m."},
      // Any date other than today counts as yesterday: two weeks old, or later than today.
      {"JOHN DOE called at 09:30 on 12-07-93", "JOHN DOE called yesterday morning at 9:30 a.m."},
      {"JOHN DOE called at 09:30 on 12-22-93", "JOHN DOE called yesterday morning at 9:30 a.m."},
      {"JOHN DOE called at 09:30 on 12-21-1993", "JOHN DOE called yesterday morning at 9:30 a.m."},

      // The name is what stands before the first lower-case "call", without leading spaces.
      {"   JOHN DOE called at 14:35 on 12-21-93", "JOHN DOE called this afternoon at 2:35 p.m."},
      {"JOHN DOE   called at 14:35 on 12-21-93", "JOHN DOE   called this afternoon at 2:35 p.m."},
      {"\tJOHN called at 14:35 on 12-21-93", "\tJOHN called this afternoon at 2:35 p.m."},
      {"called at 14:35 on 12-21-93", "called this afternoon at 2:35 p.m."},
      {"CALLAWAY called at 14:35 on 12-21-93", "CALLAWAY called this afternoon at 2:35 p.m."},
      // "call" inside the name is found first; the time is then read from "calle".
      {"Mcallister called at 14:35 on 12-21-93", "Mcalled this morning at 0lle a.m."},

      // Odd hour texts, and a missing date.
      {"JOHN called at  9:05 on 12-21-93", "JOHN called this morning at 9:05 a.m."},
      {"JOHN called at -1:05 on 12-21-93", "JOHN called this morning at-1:05 a.m."},
      {"JOHN called at xx:05 on 12-21-93", "JOHN called this morning at 0:05 a.m."},
      // The hour is read across a tab, and a date that holds a BEL is not today's.
      {"JOHN called at \t9:35 on 12-21-93", "JOHN called this morning at 9:35 a.m."},
      {"JOHN called at 14:35 on 12-2\a1-93", "JOHN called yesterday afternoon at 2:35 p.m."},
      // Without " on " the date is read from the entry's fourth byte on.
      {"JOHN called at 14:35 12-21-93", "JOHN called yesterday afternoon at 2:35 p.m."},
      {"XXX12-21-93 called at 14:35", "XXX12-21-93 called this afternoon at 2:35 p.m."},
      // An entry too short for its time gives an empty hour (0) and minute part.
      {"JOHN called", "JOHN called yesterday morning at 0 a.m."},
  };
  for (const PhraseCase& c : cases) EXPECT_EQ(callPhrase(c.entry, kToday), c.sentence) << c.entry;
}

TEST(CallPhraseTest, EntryWithoutLowerCaseCallRaises5) {
  auto phrase = [] { callPhrase("JOHN DOE CALLED at 14:35 on 12-21-93", kToday); };
  EXPECT_EQ(errorOf(phrase), 5);
  EXPECT_EQ(detailOf(phrase), "no \"call\" before \"using\"");
}

TEST(CallPhraseTest, TodayIsMonthDayAndTwoDigitYear) {
  FakeClock clock;
  EXPECT_EQ(todayShortDate(clock).view(), kToday);
  clock.date = CalendarDate{2026, 3, 5};
  EXPECT_EQ(todayShortDate(clock).view(), "03-05-26");
  EXPECT_EQ(callPhrase("ANN called at 10:00 on 03-05-26", todayShortDate(clock).view()),
            "ANN called this morning at 10:00 a.m.");
}

// The run's step: the board's clock stands on 12-21-1993 unless a test moves it.
class CallPhraseStepTest : public ::testing::Test {
 protected:
  /// The sentence that the step stores in slot 1 for the entry line.
  Text phraseOf(const Text& entry) {
    run.entryCount = 1;
    makeCallPhrase(run, 0, entry);
    return run.callers[1];
  }

  Board board;
  quillmar::Run run{board.platform()};
};

TEST_F(CallPhraseStepTest, ReadsTodayAfreshForEveryEntry) {
  EXPECT_EQ(phraseOf("ANN called at 23:58 on 12-21-93"), "ANN called this evening at 11:58 p.m.");
  board.clock.date = CalendarDate{1993, 12, 22};
  EXPECT_EQ(phraseOf("BOB called at 00:02 on 12-22-93"), "BOB called this morning at 0:02 a.m.");
  EXPECT_EQ(phraseOf("ANN called at 23:58 on 12-21-93"), "ANN called last night at 11:58 p.m.");
}

// The sentence is made from the line as it stands, and stored without its control bytes.
TEST_F(CallPhraseStepTest, StoresTheSentenceWithoutControlBytes) {
  EXPECT_EQ(phraseOf("\x1b[2J\tJOHN called at \t9:35 on 12-21-93"), "[2JJOHN called this morning at 9:35 a.m.");
  EXPECT_EQ(phraseOf("JOHN\x7f called at 14:3\x07 on 12-2\a1-93"), "JOHN called yesterday afternoon at 2:3 p.m.");
}

TEST_F(CallPhraseStepTest, EntryWithoutCallEndsTheRunWithError5) {
  armErrorTrap(run);
  run.entryCount = 1;
  EXPECT_THROW(makeCallPhrase(run, 0, "JOHN DOE CALLED at 14:35 on 12-21-93"), RunEnd);
  EXPECT_EQ(board.screen.stream, fatalError(5));
  EXPECT_EQ(
      board.diagnostics.lines,
      std::vector<std::string>{"quillmar: callers.log: no \"call\" before \"using\": \"JOHN DOE CALLED at 14:35 on "
                               "12-21-93\" (error 5)"});
}

}  // namespace
}  // namespace quillmar::testing
