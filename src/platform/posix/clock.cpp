// SPDX-License-Identifier: ISC
// clock.cpp -- today's date in local time, the monotonic clock and the pause
#include "platform/posix/clock.h"

namespace quillmar {

// Today's date must come out right after January 2038 on a 32-bit system too, which gives a
// 64-bit time_t only when built with _TIME_BITS=64.
static_assert(sizeof(std::time_t) >= 8, "time_t must be 64 bits wide");

std::timespec systemRealTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

CalendarDate PosixClock::today() {
  // A run asks for the date once per caller entry, and converting a second to local time walks
  // the time-zone rules each time; the fields of the last second converted are kept.
  timespec now = readRealTime_();
  if (!converted_ || now.tv_sec != convertedSecond_) {
    localtime_r(&now.tv_sec, &convertedFields_);
    convertedSecond_ = now.tv_sec;
    converted_ = true;
  }
  return CalendarDate{convertedFields_.tm_year + 1900, convertedFields_.tm_mon + 1, convertedFields_.tm_mday};
}

double systemMonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double PosixClock::monotonicSeconds() { return systemMonotonicSeconds(); }

void PosixClock::sleepFor(double seconds) {
  if (seconds <= 0) return;
  timespec length{};
  length.tv_sec = static_cast<time_t>(seconds);
  length.tv_nsec = static_cast<long>((seconds - static_cast<double>(length.tv_sec)) * 1e9);
  nanosleep(&length, nullptr);
}

}  // namespace quillmar
