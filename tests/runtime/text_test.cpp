// SPDX-License-Identifier: ISC
// text_test.cpp -- the string and number functions at their edges
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/run_error.h"
#include "support/fakes.h"

namespace quillmar {
namespace {

using namespace std::string_literals;

// Expects the call to raise RunError 5 (an argument outside the operation's range).
void expectIllegalFunctionCall(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no RunError raised";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number(), ErrorNumber::illegalFunctionCall);
  }
}

const Text kTen = "ABCDEFGHIJ";

struct MidCase {
  TextCount start;
  TextCount count;
  Text expected;
};

TEST(TextMidTest, SlicesByOneBasedPosition) {
  const std::vector<MidCase> cases = {
      {11, 5, ""},     // start past the end
      {10, 5, "J"},    // start on the last byte
      {8, 80, "HIJ"},  // count runs past the end
      {3, 0, ""},      // count 0
      {1, 10, kTen},   // the whole text
      {1, 3, "ABC"},  {4, 2, "DE"},
  };
  for (const MidCase& c : cases) {
    EXPECT_EQ(textMid(kTen, c.start, c.count), c.expected) << "start " << c.start << " count " << c.count;
  }
  EXPECT_EQ(textMid("", 1, 5), "");
}

TEST(TextMidTest, StartBelowOneOrNegativeCountRaisesFive) {
  expectIllegalFunctionCall([] { textMid(kTen, 0, 5); });
  expectIllegalFunctionCall([] { textMid(kTen, -3, 5); });
  expectIllegalFunctionCall([] { textMid(kTen, 1, -1); });
  expectIllegalFunctionCall([] { textMid(kTen, 11, -1); });  // the count is checked even past the end
}

struct SideCase {
  TextCount count;
  Text left;
  Text right;
};

TEST(TextLeftRightTest, TakeBytesFromEitherEnd) {
  const std::vector<SideCase> cases = {
      {0, "", ""},      {1, "A", "J"},    {3, "ABC", "HIJ"},  {9, "ABCDEFGHI", "BCDEFGHIJ"},
      {10, kTen, kTen}, {11, kTen, kTen}, {1000, kTen, kTen},
  };
  for (const SideCase& c : cases) {
    EXPECT_EQ(textLeft(kTen, c.count), c.left) << "count " << c.count;
    EXPECT_EQ(textRight(kTen, c.count), c.right) << "count " << c.count;
  }
  EXPECT_EQ(textLeft("", 3), "");
  EXPECT_EQ(textRight("", 0), "");
}

TEST(TextLeftRightTest, NegativeCountRaisesFive) {
  expectIllegalFunctionCall([] { textLeft(kTen, -1); });
  expectIllegalFunctionCall([] { textRight(kTen, -1); });
  expectIllegalFunctionCall([] { textLeft("", -1); });
}

struct FindCase {
  Text s;
  Text pattern;
  TextCount expected;
};

TEST(TextFindTest, ReportsTheLeftmostOccurrence) {
  const std::vector<FindCase> cases = {
      {"", "", 0},  // an empty text holds nothing, not even the empty pattern
      {"", "a", 0},
      {"abc", "", 1},  // an empty pattern is found at the start
      {"abc", "a", 1},
      {"abc", "c", 3},                    // a match on the last byte
      {"xabab", "ab", 2},                 // the lower of two positions
      {"caller #   101", "CALLER #", 0},  // case matters
      {"CALLER", "CALLER #", 0},          // the pattern is longer than the text
      {"xxCALLE", "CALLER", 0},           // would run past the end
      {"aaab", "aab", 2},                 // a failed partial match does not skip a candidate
      {"a\0b\0c"s, "\0c"s, 4},            // zero bytes are ordinary bytes
      {"a\0b"s, "\0"s, 2},
      {"ab"s, "\0"s, 0},
      {"ab\0"s, "ab\0\0"s, 0},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(textFind(c.s, c.pattern), c.expected) << "'" << c.s << "' / '" << c.pattern << "'";
  }
}

TEST(TextTest, ZeroBytesCountInLengthAndEquality) {
  const Text withZero = "a\0"s;
  EXPECT_EQ(textLength(withZero), 2);
  EXPECT_NE(withZero, Text("a"));
  EXPECT_EQ(withZero + "b", "a\0b"s);
  EXPECT_EQ(textMid("a\0b"s, 2, 1), "\0"s);
  EXPECT_EQ(textUpper("a\0b"s), "A\0B"s);
}

TEST(CharTextTest, MakesOneByteTextsForCodesZeroTo255) {
  EXPECT_EQ(charText(0), "\0"s);
  EXPECT_EQ(charText(27), "\x1B");
  EXPECT_EQ(charText(255), "\xFF");
  expectIllegalFunctionCall([] { charText(256); });
  expectIllegalFunctionCall([] { charText(-1); });
}

TEST(TextUpperTest, RaisesOnlyTheLettersAToZ) {
  EXPECT_EQ(textUpper("john doe"), "JOHN DOE");
  EXPECT_EQ(textUpper("az"), "AZ");
  // The neighbours of a and z (0x60 and 0x7B), digits, punctuation and bytes from 0x80 up stay.
  EXPECT_EQ(textUpper("`{09 #.:AZ"), "`{09 #.:AZ");
  EXPECT_EQ(textUpper("\x80\xE1\xE9\xFF"), "\x80\xE1\xE9\xFF");
  EXPECT_EQ(textUpper(""), "");
}

TEST(TextUpperTest, ChangesNoOtherByteValue) {
  Text every;
  Text expected;
  for (int code = 0; code <= 255; ++code) {
    every += charText(code);
    expected += charText(code >= 'a' && code <= 'z' ? code - 0x20 : code);
  }
  EXPECT_EQ(textUpper(every), expected);
}

TEST(TextTrimLeftTest, DropsOnlyLeadingSpaces) {
  EXPECT_EQ(textTrimLeft("   "), "");
  EXPECT_EQ(textTrimLeft(""), "");
  EXPECT_EQ(textTrimLeft("  a b  "), "a b  ");
  EXPECT_EQ(textTrimLeft("\t a"), "\t a");
  EXPECT_EQ(textTrimLeft(" \t a"), "\t a");
}

struct ValueCase {
  Text s;
  double expected;
};

TEST(NumberValueTest, ReadsTheNumberAtTheStart) {
  const std::vector<ValueCase> cases = {
      {"08", 8},
      {" 9", 9},
      {"9:", 9},
      {"1 2", 12},  // blanks inside the number are passed over
      {"\t\r\n4", 4},
      {"ab", 0},
      {"", 0},
      {"-3", -3},
      {"- 3", -3},
      {"+7", 7},
      {".5", 0.5},
      {"1.2.3", 1.2},  // a second point ends the number
      {"12:45", 12},
      {"1E2", 100},
      {"2d1", 20},
      {"5e-1", 0.5},
      {"3D+2", 300},
      {"1e", 1},  // an exponent marker without
                  // digits adds nothing
      {"-", 0},
      {".", 0},
      {"x12", 0},
  };
  for (const ValueCase& c : cases) {
    EXPECT_DOUBLE_EQ(numberValue(c.s), c.expected) << "'" << c.s << "'";
  }
}

struct NumberTextCase {
  double x;
  Text expected;
};

TEST(NumberTextTest, WritesASignPositionAndNoTrailingBlank) {
  const std::vector<NumberTextCase> cases = {
      {0, " 0"}, {12, " 12"}, {37, " 37"}, {-5, "-5"}, {9, " 9"}, {1234567, " 1234567"}, {-1234567, "-1234567"},
  };
  for (const NumberTextCase& c : cases) {
    EXPECT_EQ(numberText(c.x), c.expected) << c.x;
  }
}

TEST(TodayTextTest, GivesTenBytesMonthDayYear) {
  testing::FakeClock clock;
  clock.date = CalendarDate{2026, 3, 5};
  EXPECT_EQ(todayText(clock), "03-05-2026");
  clock.date = CalendarDate{1993, 12, 21};
  EXPECT_EQ(todayText(clock), "12-21-1993");
  clock.date = CalendarDate{999, 1, 1};
  EXPECT_EQ(todayText(clock), "01-01-0999");
}

}  // namespace
}  // namespace quillmar
