// SPDX-License-Identifier: ISC
// escape_test.cpp -- bytes as a diagnostic line shows them
#include "platform/diagnostic_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar {
namespace {

using namespace std::string_literals;

// Feeds a table of byte strings to escapeBytes and compares the visible text, then checks that
// quoteBytes puts the same escapes between double quotes.
TEST(EscapeTest, LeavesPrintableAsciiAndWritesEveryOtherByteAsAnEscape) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  // Without the s suffix the row starting with \0 would become an empty string, cut at its NUL.
  const Case cases[] = {
      {"", ""},
      {"C:\\BBS \"main\" ~", "C:\\BBS \"main\" ~"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
      {"\0\x01\x1f"s, "\\x00\\x01\\x1f"},
      {"caf\xc3\xa9\xff", "caf\\xc3\\xa9\\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeBytes(c.bytes), c.shown) << c.shown;
  EXPECT_EQ(quoteBytes("  x\n"), "\"  x\\n\"");
}

}  // namespace
}  // namespace quillmar
