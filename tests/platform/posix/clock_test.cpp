// SPDX-License-Identifier: ISC
// clock_test.cpp -- the POSIX clock given readings of its own
#include "platform/posix/clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace quillmar {
namespace {

// The reading that the clock under test gets from its real-time reader.
std::timespec reading{};
std::timespec readingGiven() { return reading; }

// Local time is UTC for these tests, so that a reading names one known date.
class PosixClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* zone = getenv("TZ")) savedZone_ = zone;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    if (savedZone_) {
      setenv("TZ", savedZone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> savedZone_;
};

struct ReadingCase {
  const char* what;
  std::timespec reading;
  CalendarDate date;
};

TEST_F(PosixClockTest, DatesPastThe32BitEndOfTimeComeOutRight) {
  const ReadingCase cases[] = {
      {"the first second past 2^31 (03:14:08 on 19 January 2038)", {2147483648, 0}, {2038, 1, 19}},
      {"the last second of a leap day in 2040", {2214172799, 999999999}, {2040, 2, 29}},
      {"2^32 seconds (06:28:16 on 7 February 2106)", {4294967296, 0}, {2106, 2, 7}},
  };
  for (const ReadingCase& c : cases) {
    reading = c.reading;
    PosixClock clock(readingGiven);
    CalendarDate date = clock.today();
    EXPECT_EQ(date.year, c.date.year) << c.what;
    EXPECT_EQ(date.month, c.date.month) << c.what;
    EXPECT_EQ(date.day, c.date.day) << c.what;
  }
}

TEST_F(PosixClockTest, ANewSecondIsConvertedAgain) {
  // From the last second of 28 February 2040 to the first of the leap day on one clock.
  PosixClock clock(readingGiven);
  reading = {2214086399, 0};
  EXPECT_EQ(clock.today().day, 28);
  reading = {2214086400, 0};
  CalendarDate date = clock.today();
  EXPECT_EQ(date.month, 2);
  EXPECT_EQ(date.day, 29);
}

}  // namespace
}  // namespace quillmar
