// SPDX-License-Identifier: ISC
// host_test.cpp -- the command line the POSIX host makes of the program's words
#include "platform/host.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

TEST(PosixHostTest, JoinsTheWordsAfterTheProgramsNameBySingleBlanks) {
  char program[] = "quillmar";
  char my[] = "my";
  char board[] = "board.cfg";
  char* words[] = {program, my, board};
  EXPECT_EQ(Host::commandLine(3, words), "my board.cfg");
  EXPECT_EQ(Host::commandLine(1, words), "");
}

}  // namespace
}  // namespace quillmar
