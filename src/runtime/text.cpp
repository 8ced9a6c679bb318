// SPDX-License-Identifier: ISC
// text.cpp -- the string and number functions the bulletin is written with
#include "runtime/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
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

// A decimal number as digits times a power of ten, while the digits are few enough for a
// double to hold them exactly.
struct ExactDecimal {
  static constexpr int kExactDigits = 15;  // below 2 to the 53rd
  static constexpr int kExactScale = 22;   // 10 to the 22nd is the largest exact power of ten

  std::uint64_t digits = 0;
  int significant = 0;  // digits from the first that is not 0
  int scale = 0;        // the power of ten the digits are multiplied by

  void addDigit(char byte, bool afterPoint) {
    if (significant == kExactDigits + 1) return;  // too many already: strtod converts
    digits = digits * 10 + static_cast<std::uint64_t>(byte - '0');
    if (digits != 0) ++significant;
    if (afterPoint) --scale;
  }

  // The value, correctly rounded, when the digits and the power of ten are both exact.
  std::optional<double> value() const {
    static constexpr double kPowers[kExactScale + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (significant > kExactDigits || scale > kExactScale || scale < -kExactScale) return std::nullopt;
    auto whole = static_cast<double>(digits);
    return scale >= 0 ? whole * kPowers[scale] : whole / kPowers[-scale];
  }
};

// An exponent beyond this turns every value into zero or infinity; reading stops growing there.
constexpr int kLargestExponent = 100000;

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

// An exponent, where the reader stands on one: the letter E or D in either case, an optional
// sign and digits. One with a digit joins the plain form and scales the digits; one without
// adds nothing.
void readExponent(NumberReader& reader, std::string& plain, ExactDecimal& exact) {
  if (reader.atEnd()) return;
  char marker = reader.peek();
  if (marker != 'E' && marker != 'e' && marker != 'D' && marker != 'd') return;
  std::string exponent = "e";
  reader.advance();
  bool negative = false;
  if (!reader.atEnd() && (reader.peek() == '+' || reader.peek() == '-')) {
    negative = reader.peek() == '-';
    exponent += reader.peek();
    reader.advance();
  }
  int value = 0;
  while (!reader.atEnd() && isDigit(reader.peek())) {
    exponent += reader.peek();
    value = std::min(value * 10 + (reader.peek() - '0'), kLargestExponent);
    reader.advance();
  }
  if (exponent.size() == 1 || !isDigit(exponent.back())) return;
  plain += exponent;
  exact.scale += negative ? -value : value;
}

}  // namespace

TextCount textLength(std::string_view s) { return static_cast<TextCount>(s.size()); }

std::string_view textLeftView(std::string_view s, TextCount n) {
  requireCount(n);
  return s.substr(0, static_cast<std::size_t>(std::min(n, textLength(s))));
}

std::string_view textRightView(std::string_view s, TextCount n) {
  requireCount(n);
  return s.substr(s.size() - static_cast<std::size_t>(std::min(n, textLength(s))));
}

std::string_view textMidView(std::string_view s, TextCount start, TextCount n) {
  requireCount(n);
  if (start < 1) throw RunError(ErrorNumber::illegalFunctionCall);
  if (start > textLength(s)) return {};
  return s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(n));
}

Text textLeft(std::string_view s, TextCount n) { return Text(textLeftView(s, n)); }

Text textRight(std::string_view s, TextCount n) { return Text(textRightView(s, n)); }

Text textMid(std::string_view s, TextCount start, TextCount n) { return Text(textMidView(s, start, n)); }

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

std::string_view textTrimLeftView(std::string_view s) {
  std::size_t first = 0;
  while (first < s.size() && s[first] == ' ') ++first;
  return s.substr(first);
}

Text textTrimLeft(std::string_view s) { return Text(textTrimLeftView(s)); }

double numberValue(std::string_view s) {
  // Gathers the number in plain form ("-12.5e3") for strtod, and at the same time its digits
  // as a whole number and the power of ten that scales them. While the digits fit in a double
  // exactly and the power of ten is a double exactly too (up to 10 to the 22nd), one product or
  // quotient of the two is the correctly rounded value, which is strtod's: an hour of two digits
  // never needs strtod.
  std::string plain;
  ExactDecimal exact;
  NumberReader reader(s);
  bool negative = false;
  if (!reader.atEnd() && (reader.peek() == '+' || reader.peek() == '-')) {
    negative = reader.peek() == '-';
    plain += reader.peek();
    reader.advance();
  }
  bool sawDigit = false;
  bool sawPoint = false;
  while (!reader.atEnd()) {
    char byte = reader.peek();
    if (isDigit(byte)) {
      sawDigit = true;
      exact.addDigit(byte, sawPoint);
    } else if (byte == '.' && !sawPoint) {
      sawPoint = true;
    } else {
      break;
    }
    plain += byte;
    reader.advance();
  }
  if (!sawDigit) return 0;
  readExponent(reader, plain, exact);
  if (std::optional<double> value = exact.value()) return negative ? -*value : *value;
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
