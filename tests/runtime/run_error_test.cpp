// SPDX-License-Identifier: ISC
// run_error_test.cpp -- the message texts of the error numbers
#include "runtime/run_error.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmar {
namespace {

// Pairs error numbers with their message texts and checks each pair by two routes, the
// errorMessage function and the what() of a RunError built from the same number, so that the two
// cannot drift apart.
struct MessageCase {
  int number;
  const char* text;
};

TEST(ErrorMessageTest, GivesTheTextOfEveryNumber) {
  // The last rows are numbers without a text of their own, among them 0, 77 and a negative one;
  // they must give the common fallback text.
  const std::vector<MessageCase> table = {
      {5, "Illegal function call"},    {7, "Out of memory"},
      {14, "Out of string space"},     {25, "Device fault"},
      {52, "Bad file name or number"}, {53, "File not found"},
      {54, "Bad file mode"},           {55, "File already open"},
      {57, "Device I/O error"},        {61, "Disk full"},
      {62, "Input past end of file"},  {63, "Bad record number"},
      {64, "Bad file name"},           {67, "Too many files"},
      {68, "Device unavailable"},      {70, "Permission denied"},
      {71, "Disk not ready"},          {72, "Disk-media error"},
      {75, "Path/File access error"},  {76, "Path not found"},
      {0, "Unprintable error"},        {1, "Unprintable error"},
      {6, "Unprintable error"},        {77, "Unprintable error"},
      {255, "Unprintable error"},      {-5, "Unprintable error"},
  };
  for (const MessageCase& c : table) {
    EXPECT_EQ(errorMessage(c.number), c.text) << c.number;
    // what() returns a C string, so EXPECT_STREQ is needed to compare characters rather than
    // addresses.
    EXPECT_STREQ(RunError(static_cast<ErrorNumber>(c.number)).what(), c.text) << c.number;
  }
}

}  // namespace
}  // namespace quillmar
