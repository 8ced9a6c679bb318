// SPDX-License-Identifier: ISC
#pragma once

#include <ctime>

namespace quillmar {

/// A calendar date as the operating system reports it for the local time zone.
struct CalendarDate {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

/// The clock the run reads: the calendar, and a monotonic clock for pauses.
/// Tests replace it so that dates are fixed and pauses take no real time.
class Clock {
 public:
  virtual ~Clock() = default;

  /// Today's date in local time.
  virtual CalendarDate today() = 0;

  /// Seconds on a clock that never jumps (unaffected by midnight or by setting the time).
  virtual double monotonicSeconds() = 0;

  /// Blocks for about the given number of seconds; may return early when interrupted.
  virtual void sleepFor(double seconds) = 0;
};

/// The system's calendar time: CLOCK_REALTIME as clock_gettime reads it.
std::timespec systemRealTime();

/// Seconds on the system's monotonic clock (CLOCK_MONOTONIC); safe to read in a signal handler.
double systemMonotonicSeconds();

/// The real clock over POSIX clock_gettime, localtime_r and nanosleep. The calendar time comes
/// from readRealTime, which tests may replace with readings of their own.
class PosixClock : public Clock {
 public:
  using RealTimeReader = std::timespec (*)();

  explicit PosixClock(RealTimeReader readRealTime = systemRealTime) : readRealTime_(readRealTime) {}

  CalendarDate today() override;
  double monotonicSeconds() override;
  void sleepFor(double seconds) override;

 private:
  RealTimeReader readRealTime_;
  bool converted_ = false;
  std::time_t convertedSecond_ = 0;
  std::tm convertedFields_{};
};

}  // namespace quillmar
