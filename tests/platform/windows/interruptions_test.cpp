// SPDX-License-Identifier: ISC
// interruptions_test.cpp -- every console event that ends a run removes its temporaries and ends it as Ctrl-C does
#include "platform/windows/interruptions.h"

#include <gtest/gtest.h>

#include "support/windows_files.h"

namespace quillmar {
namespace {

using testing::writeFile;

bool inSessionZero() {
  DWORD session = 0;
  return ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;
}

// Wine sends a console program neither logoff nor shutdown, so the handler is given each event
// as Windows would give it, in a process of its own.
TEST(ConsoleControlTest, EachEventThatEndsARunRemovesItsTemporariesAndEndsItAsCtrlCDoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    DWORD event;
    const char* name;
  };
  const Case cases[] = {{CTRL_C_EVENT, "Ctrl-C"},
                        {CTRL_BREAK_EVENT, "Ctrl-Break"},
                        {CTRL_CLOSE_EVENT, "close"},
                        {CTRL_LOGOFF_EVENT, "logoff"},
                        {CTRL_SHUTDOWN_EVENT, "shutdown"}};
  // The process of each case runs this test again up to its case: the file has a name that both
  // find.
  wchar_t base[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, base);
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    if (one.event == CTRL_LOGOFF_EVENT && inSessionZero()) continue;
    const std::filesystem::path temporary = std::filesystem::path(base) / L".quillmar-console-control.1.a";
    writeFile(temporary, "begun");
    EXPECT_EXIT(
        {
          registerTemporary(temporary.wstring());
          onConsoleControl(one.event);
        },
        ::testing::ExitedWithCode(static_cast<int>(kInterruptedStatus)), "");
    EXPECT_FALSE(std::filesystem::exists(temporary));
  }
}

TEST(ConsoleControlTest, ALogoffInSessionZeroAndOtherEventsLetTheRunGoOn) {
  EXPECT_EQ(onConsoleControl(0xFFFF), FALSE);
  if (inSessionZero()) {
    EXPECT_EQ(onConsoleControl(CTRL_LOGOFF_EVENT), TRUE);
  }
}

}  // namespace
}  // namespace quillmar
