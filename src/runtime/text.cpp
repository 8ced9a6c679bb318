// SPDX-License-Identifier: ISC
// text.cpp -- the string and number functions the bulletin is written with
#include "runtime/text.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "runtime/run_error.h"

namespace quillmar {

namespace {

// Implements the string functions, whose positions count from 1, and converts numbers to text and
// back. Counts are checked for being negative before they are cast to an unsigned size, where -1
// would become a huge length. Parsing draws non-blank bytes through a small reader into a plain
// string for strtod; formatting chooses between exact whole digits and seven significant ones.
void requireCount(TextCount n) {
  if (n < 0) throw RunError(ErrorNumber::illegalFunctionCall);
}

bool isNumberBlank(char byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

// Appends the decimal digits of value, with leading zeros up to the width.
void appendDigits(Text& text, std::uint64_t value, int width) {
  // The largest 64-bit value has 20 digits; a width above 24 would overrun the buffer.
  char digits[24];
  int count = 0;
  // Digits are gathered lowest first and appended backwards; testing at the end lets 0 yield one
  // digit.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count < width) digits[count++] = '0';
  while (count > 0) text += digits[--count];
}

// Reads the bytes of s from index i on, passing over blanks, and hands each other byte to
// the caller in turn; keeps the index of the byte currently looked at.
class NumberReader {
 public:
  // From here on the index rests on a non-blank byte or at the end, which advance() restores after
  // each step.
  explicit NumberReader(std::string_view s) : s_(s) { skipBlanks(); }

  bool atEnd() const { return index_ >= s_.size(); }
  // Valid only while atEnd() is false.
  char peek() const { return s_[index_]; }
  void advance() {
    ++index_;
    skipBlanks();
  }

 private:
  void skipBlanks() {
    while (index_ < s_.size() && isNumberBlank(s_[index_])) ++index_;
  }

  std::string_view s_;
  std::size_t index_ = 0;
};

}  // namespace

TextCount textLength(std::string_view s) { return static_cast<TextCount>(s.size()); }

Text textLeft(std::string_view s, TextCount n) {
  requireCount(n);
  // substr cuts a count beyond the end down to what is there.
  return Text(s.substr(0, static_cast<std::size_t>(n)));
}

Text textRight(std::string_view s, TextCount n) {
  requireCount(n);
  // Keeps the subtraction below from wrapping when n exceeds the length.
  if (n >= textLength(s)) return Text(s);
  return Text(s.substr(s.size() - static_cast<std::size_t>(n)));
}

Text textMid(std::string_view s, TextCount start, TextCount n) {
  requireCount(n);
  if (start < 1) throw RunError(ErrorNumber::illegalFunctionCall);
  // A start beyond the end gives an empty text; substr would throw for one further out. With
  // "NEWS", start 2 and n 2 give "EW".
  if (start > textLength(s)) return Text();
  return Text(s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(n)));
}

TextCount textFind(std::string_view s, std::string_view pattern) {
  // Tested before the pattern, so an empty pattern in an empty text gives 0, not 1.
  if (s.empty()) return 0;
  if (pattern.empty()) return 1;
  if (pattern.size() > s.size()) return 0;
  std::size_t found = s.find(pattern);
  return found == std::string_view::npos ? 0 : static_cast<TextCount>(found) + 1;
}

Text textUpper(Text s) {
  for (char& byte : s) byte = asciiUpper(byte);
  return s;
}

Text textTrimLeft(std::string_view s) {
  std::size_t first = 0;
  while (first < s.size() && s[first] == ' ') ++first;
  return Text(s.substr(first));
}

double numberValue(std::string_view s) {
  // Gathers the number in plain form ("-12.5e3") and lets strtod convert it.
  std::string plain;
  NumberReader reader(s);
  if (!reader.atEnd() && (reader.peek() == '+' || reader.peek() == '-')) {
    plain += reader.peek();
    reader.advance();
  }
  bool sawDigit = false;
  bool sawPoint = false;
  while (!reader.atEnd()) {
    char byte = reader.peek();
    if (isDigit(byte)) {
      sawDigit = true;
    } else if (byte == '.' && !sawPoint) {
      sawPoint = true;
    } else {
      break;
    }
    plain += byte;
    reader.advance();
  }
  // A lone sign or point is no number and counts as 0.
  if (!sawDigit) return 0;
  if (!reader.atEnd()) {
    char marker = reader.peek();
    if (marker == 'E' || marker == 'e' || marker == 'D' || marker == 'd') {
      // Held apart until a digit confirms it: "12E" stays 12, while "1D3" becomes "1e3", since
      // strtod does not take D as a marker.
      std::string exponent = "e";
      reader.advance();
      if (!reader.atEnd() && (reader.peek() == '+' || reader.peek() == '-')) {
        exponent += reader.peek();
        reader.advance();
      }
      bool sawExponentDigit = false;
      while (!reader.atEnd() && isDigit(reader.peek())) {
        exponent += reader.peek();
        sawExponentDigit = true;
        reader.advance();
      }
      if (sawExponentDigit) plain += exponent;
    }
  }
  return std::strtod(plain.c_str(), nullptr);
}

Text numberText(double x) {
  // A space holds the sign's place for numbers that are not negative.
  Text text = x < 0 ? "-" : " ";
  double magnitude = x < 0 ? -x : x;
  if (magnitude == static_cast<double>(static_cast<std::int64_t>(magnitude)) && magnitude < 1e15) {
    appendDigits(text, static_cast<std::uint64_t>(magnitude), 1);
    return text;
  }
  char digits[64];
  // Rounds to seven significant digits: 12345.678 gives "12345.68".
  std::snprintf(digits, sizeof digits, "%.7g", magnitude);
  std::string_view shown = digits;
  // Drops the zero before the point, so 0.5 becomes " .5"; exponent forms such as "1e-05" are
  // untouched.
  if (shown.starts_with("0.")) shown.remove_prefix(1);
  return text.append(shown);
}

Text todayText(Clock& clock) {
  CalendarDate date = clock.today();
  // Exactly MM-DD-YYYY with no terminating NUL, which is why the size is passed on return.
  char text[10];
  auto putDigits = [&text](int at, int value, int width) {
    // Fills from the right, so month 7 becomes "07"; digits beyond the width are dropped.
    for (int i = width - 1; i >= 0; --i, value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
  };
  putDigits(0, date.month, 2);
  text[2] = '-';
  putDigits(3, date.day, 2);
  text[5] = '-';
  putDigits(6, date.year, 4);
  return Text(text, sizeof text);
}

}  // namespace quillmar
