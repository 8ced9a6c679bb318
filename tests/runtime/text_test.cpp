// SPDX-License-Identifier: ISC
// text_test.cpp -- tests of the text slicing, searching and number operations
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/run_error.h"
#include "support/fakes.h"

namespace quillmar {
namespace {

using namespace std::string_literals;

const Text kTen = "ABCDEFGHIJ";

// A start below 1, a negative count or a code that is no byte value raises 5.
TEST(TextTest, ArgumentsOutsideTheirRangeRaiseFive) {
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"textMid start 0", [] { textMid(kTen, 0, 5); }},
      {"textMid start -3", [] { textMid(kTen, -3, 5); }},
      {"textMid count -1", [] { textMid(kTen, 1, -1); }},
      {"textMid count -1 past the end", [] { textMid(kTen, 11, -1); }},  // the count is checked even there
      {"textLeft count -1", [] { textLeft(kTen, -1); }},
      {"textRight count -1", [] { textRight(kTen, -1); }},
      {"textLeft of nothing, count -1", [] { textLeft("", -1); }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": no RunError raised";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), ErrorNumber::illegalFunctionCall) << c.what;
    }
  }
}

struct MidCase {
  Text s;
  TextCount start;
  TextCount count;
  Text expected;
};

TEST(TextMidTest, SlicesByOneBasedPosition) {
  const std::vector<MidCase> cases = {
      {kTen, 11, 5, ""},     // start past the end
      {kTen, 10, 5, "J"},    // start on the last byte
      {kTen, 8, 80, "HIJ"},  // count runs past the end
      {kTen, 3, 0, ""},      // count 0
      {kTen, 1, 10, kTen},   // the whole text
      {kTen, 1, 3, "ABC"},  {kTen, 4, 2, "DE"}, {"", 1, 5, ""},
  };
  for (const MidCase& c : cases) {
    EXPECT_EQ(textMid(c.s, c.start, c.count), c.expected)
        << "'" << c.s << "' start " << c.start << " count " << c.count;
  }
}

struct SideCase {
  Text s;
  TextCount count;
  Text left;
  Text right;
};

TEST(TextLeftRightTest, TakeBytesFromEitherEnd) {
  const std::vector<SideCase> cases = {
      {kTen, 0, "", ""},      {kTen, 1, "A", "J"},    {kTen, 3, "ABC", "HIJ"},  {kTen, 9, "ABCDEFGHI", "BCDEFGHIJ"},
      {kTen, 10, kTen, kTen}, {kTen, 11, kTen, kTen}, {kTen, 1000, kTen, kTen}, {"", 3, "", ""},
      {"", 0, "", ""},
  };
  for (const SideCase& c : cases) {
    EXPECT_EQ(textLeft(c.s, c.count), c.left) << "'" << c.s << "' count " << c.count;
    EXPECT_EQ(textRight(c.s, c.count), c.right) << "'" << c.s << "' count " << c.count;
  }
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

struct TextPair {
  Text s;
  Text expected;
};

TEST(TextUpperTest, RaisesOnlyTheLettersAToZ) {
  const std::vector<TextPair> cases = {
      {"john doe", "JOHN DOE"},
      {"az", "AZ"},
      // The neighbours of a and z (0x60 and 0x7B), digits, punctuation and bytes from 0x80 up stay.
      {"`{09 #.:AZ", "`{09 #.:AZ"},
      {"\x80\xE1\xE9\xFF", "\x80\xE1\xE9\xFF"},
      {"", ""},
  };
  for (const TextPair& c : cases) EXPECT_EQ(textUpper(c.s), c.expected) << "'" << c.s << "'";
}

TEST(TextUpperTest, ChangesNoOtherByteValue) {
  Text every;
  Text expected;
  for (int code = 0; code <= 255; ++code) {
    every += static_cast<char>(code);
    expected += static_cast<char>(code >= 'a' && code <= 'z' ? code - 0x20 : code);
  }
  EXPECT_EQ(textUpper(every), expected);
}

TEST(TextTrimLeftTest, DropsOnlyLeadingSpaces) {
  const std::vector<TextPair> cases = {
      {"   ", ""}, {"", ""}, {"  a b  ", "a b  "}, {"\t a", "\t a"}, {" \t a", "\t a"},
  };
  for (const TextPair& c : cases) EXPECT_EQ(textTrimLeft(c.s), c.expected) << "'" << c.s << "'";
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

// The value of a number in plain form is strtod's, to the last bit, whether it is worked out
// from few enough digits or left to strtod.
TEST(NumberValueTest, GivesStrtodsValueToTheLastBit) {
  const char* const plain[] = {
      "0.1",
      "0.3",
      "-0.7",
      "12.25",
      "123456789012345",
      "1234567890123456",
      "9007199254740993",
      "1e22",
      "1e23",
      "3.14e-22",
      "3.1e-23",
      "0.000000000000000001",
      "99999999999999999999e-5",
      "1.7976931348623157e308",
      "4e-324",
      "1e400",
      "-0",
      "007",
      "0.10000000000000001",
  };
  for (const char* number : plain) {
    double expected = std::strtod(number, nullptr);
    double value = numberValue(number);
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << number << ": " << value << " vs " << expected;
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
  struct Case {
    CalendarDate date;
    Text text;
  };
  const std::vector<Case> cases = {
      {{2026, 3, 5}, "03-05-2026"},
      {{1993, 12, 21}, "12-21-1993"},
      {{999, 1, 1}, "01-01-0999"},
  };
  for (const Case& c : cases) {
    testing::FakeClock clock;
    clock.date = c.date;
    EXPECT_EQ(todayText(clock), c.text);
  }
}

}  // namespace
}  // namespace quillmar
