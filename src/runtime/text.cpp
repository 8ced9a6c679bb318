#include "runtime/text.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/run_error.h"

namespace quillmar {

namespace {

void requireCount(TextCount n) {
  if (n < 0) throw RunError(ErrorNumber::illegalFunctionCall);
}

bool isNumberBlank(char byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

// Reads the bytes of s from index i on, passing over blanks, and hands each other byte to
// the caller in turn; keeps the index of the byte currently looked at.
class NumberReader {
 public:
  explicit NumberReader(const Text& s) : s_(s) { skipBlanks(); }

  bool atEnd() const { return index_ >= s_.size(); }
  char peek() const { return s_[index_]; }
  void advance() {
    ++index_;
    skipBlanks();
  }

 private:
  void skipBlanks() {
    while (index_ < s_.size() && isNumberBlank(s_[index_])) ++index_;
  }

  const Text& s_;
  std::size_t index_ = 0;
};

}  // namespace

TextCount textLength(const Text& s) { return static_cast<TextCount>(s.size()); }

Text charText(int code) {
  if (code < 0 || code > 255) throw RunError(ErrorNumber::illegalFunctionCall);
  return Text(1, static_cast<char>(code));
}

Text textLeft(const Text& s, TextCount n) {
  requireCount(n);
  if (n >= textLength(s)) return s;
  return s.substr(0, static_cast<std::size_t>(n));
}

Text textRight(const Text& s, TextCount n) {
  requireCount(n);
  if (n >= textLength(s)) return s;
  return s.substr(s.size() - static_cast<std::size_t>(n));
}

Text textMid(const Text& s, TextCount start, TextCount n) {
  requireCount(n);
  if (start < 1) throw RunError(ErrorNumber::illegalFunctionCall);
  if (start > textLength(s)) return Text();
  return s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(n));
}

TextCount textFind(const Text& s, const Text& pattern) {
  if (s.empty()) return 0;
  if (pattern.empty()) return 1;
  if (pattern.size() > s.size()) return 0;
  std::size_t found = s.find(pattern);
  return found == Text::npos ? 0 : static_cast<TextCount>(found) + 1;
}

Text textUpper(Text s) {
  for (char& byte : s) {
    if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 0x20);
  }
  return s;
}

Text textTrimLeft(const Text& s) {
  std::size_t first = 0;
  while (first < s.size() && s[first] == ' ') ++first;
  return s.substr(first);
}

double numberValue(const Text& s) {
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
  if (!sawDigit) return 0;
  if (!reader.atEnd()) {
    char marker = reader.peek();
    if (marker == 'E' || marker == 'e' || marker == 'D' || marker == 'd') {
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
  Text sign = x < 0 ? "-" : " ";
  double magnitude = x < 0 ? -x : x;
  char digits[64];
  if (magnitude == static_cast<double>(static_cast<std::int64_t>(magnitude)) && magnitude < 1e15) {
    std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(magnitude));
    return sign + digits;
  }
  std::snprintf(digits, sizeof digits, "%.7g", magnitude);
  Text text = digits;
  if (text.rfind("0.", 0) == 0) text.erase(0, 1);
  return sign + text;
}

Text todayText(Clock& clock) {
  CalendarDate date = clock.today();
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d-%02d-%04d", date.month, date.day, date.year);
  return Text(buffer);
}

double secondsSinceMidnight(Clock& clock) { return clock.secondsSinceMidnight(); }

}  // namespace quillmar
