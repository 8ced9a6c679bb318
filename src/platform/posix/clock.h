// SPDX-License-Identifier: ISC
// clock.h -- the POSIX clock: clock_gettime, localtime_r and nanosleep
#pragma once

#include <ctime>

#include "platform/clock.h"

namespace quillmar {

/// The system's calendar time: CLOCK_REALTIME as clock_gettime reads it.
std::timespec systemRealTime();

/// Seconds on the system's monotonic clock (CLOCK_MONOTONIC); safe to read in a signal handler.
double systemMonotonicSeconds();

/// The real clock. The calendar time comes from readRealTime, which tests may replace with
/// readings of their own.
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
