// SPDX-License-Identifier: ISC
// clock_test.cpp -- the Windows clock's date from the local time, and its pause
#include "platform/windows/clock.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

TEST(WindowsClockTest, TakesTheDateFromTheLocalTime) {
  WindowsClock clock([] {
    SYSTEMTIME leap{};
    leap.wYear = 2028;
    leap.wMonth = 2;
    leap.wDay = 29;
    leap.wHour = 23;
    return leap;
  });
  CalendarDate date = clock.today();
  EXPECT_EQ(date.year, 2028);
  EXPECT_EQ(date.month, 2);
  EXPECT_EQ(date.day, 29);
}

TEST(WindowsClockTest, ASleepLastsAtLeastItsLengthOnTheMonotonicClock) {
  WindowsClock clock;
  double start = clock.monotonicSeconds();
  clock.sleepFor(0.2);
  double slept = clock.monotonicSeconds() - start;
  EXPECT_GE(slept, 0.2);
  EXPECT_LT(slept, 5.0);
}

}  // namespace
}  // namespace quillmar
