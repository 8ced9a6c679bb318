// SPDX-License-Identifier: ISC
// code_page_test.cpp -- path bytes to UTF-16 and back through code page 437
#include "platform/windows/code_page.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quillmar {
namespace {

TEST(WidenTest, EveryByteFrom0x80UpIsADistinctCharacterThatNarrowsBack) {
  std::string bytes;
  for (int byte = 0x80; byte <= 0xFF; ++byte) bytes += static_cast<char>(byte);
  std::wstring wide = widen(bytes);
  ASSERT_EQ(wide.size(), bytes.size());
  EXPECT_EQ(std::set<wchar_t>(wide.begin(), wide.end()).size(), bytes.size());
  EXPECT_EQ(narrow(wide), bytes);
  EXPECT_EQ(wide[0x82 - 0x80], L'\u00E9');  // code page 437's e with an acute accent
}

TEST(WidenTest, ACharacterOutsideTheCodePageNarrowsToAWildcard) { EXPECT_EQ(narrow(L"a\u4E2Db"), "a?b"); }

}  // namespace
}  // namespace quillmar
