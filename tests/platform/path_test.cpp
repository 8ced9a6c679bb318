// SPDX-License-Identifier: ISC
// path_test.cpp -- paths normalized as a run names them
#include "platform/path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar {
namespace {

// Checks normalizePath against a table: runs of slashes and backslashes shrink to one slash, and a
// final one goes unless it is the whole path.
TEST(NormalizePathTest, WritesEverySeparatorAsOneSlashAndDropsATrailingOne) {
  struct Case {
    std::string given;
    std::string normalized;
  };
  const std::vector<Case> cases{
      {"", ""},
      {"/", "/"},
      {"\\", "/"},
      {"//\\", "/"},
      {"news", "news"},
      {"out/NEWS", "out/NEWS"},
      {"C:\\BBS\\\\callers.log", "C:/BBS/callers.log"},
      {"out\\/NEWS/", "out/NEWS"},
      {"/var//bbs/", "/var/bbs"},
      {"\\\\server\\share", "/server/share"},
  };
  for (const Case& c : cases) {
    // Three rows expect "/", so only the given path tells which of them failed.
    SCOPED_TRACE(c.given);
    EXPECT_EQ(normalizePath(c.given), c.normalized);
  }
}

}  // namespace
}  // namespace quillmar
