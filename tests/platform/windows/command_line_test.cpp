// SPDX-License-Identifier: ISC
// command_line_test.cpp -- the argument text after the program's name, as typed
#include "platform/windows/command_line.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

// Each line is a whole command line and the expectation its tail, untouched: inner and trailing
// blanks and quotes stay. A closing quote ends a quoted name even with no blank after it.
TEST(ArgumentTextTest, SkipsTheProgramsNameAndKeepsTheRestAsTyped) {
  struct Case {
    const wchar_t* line;
    const wchar_t* argument;
  };
  const Case cases[] = {
      {L"quillmar.exe my  board.cfg", L"my  board.cfg"},
      {L"\"C:\\Program Files\\quillmar.exe\"   C:\\BBS\\LASTTEN.CFG ", L"C:\\BBS\\LASTTEN.CFG "},
      {L"\"C:\\q\\quillmar.exe\"x.cfg", L"x.cfg"},
      {L"quillmar\t\"my board.cfg\"", L"\"my board.cfg\""},
      {L"quillmar.exe", L""},
      {L"quillmar.exe    ", L""},
      {L"\"unclosed name", L""},
  };
  // The seven lines differ in length, 12 for the bare name and 16 with four blanks after it, so
  // the number shows which failed.
  for (const Case& one : cases) EXPECT_EQ(argumentText(one.line), one.argument) << std::wstring(one.line).size();
}

}  // namespace
}  // namespace quillmar
