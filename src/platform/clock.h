// SPDX-License-Identifier: ISC
// clock.h -- the calendar date and the monotonic time a run reads
#pragma once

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

}  // namespace quillmar
