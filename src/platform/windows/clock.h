// SPDX-License-Identifier: ISC
// clock.h -- the Windows clock: GetLocalTime, the performance counter and Sleep
#pragma once

#include <windows.h>

#include "platform/clock.h"

namespace quillmar {

/// The real clock. The date is the system's own local time (GetLocalTime), which follows the
/// time zone set in Windows rather than the C library's reading of TZ; the pauses are timed on
/// the performance counter, which never jumps. Tests may give the local time a reader of
/// their own.
class WindowsClock : public Clock {
 public:
  using LocalTimeReader = SYSTEMTIME (*)();

  explicit WindowsClock(LocalTimeReader readLocalTime = systemLocalTime) : readLocalTime_(readLocalTime) {}

  CalendarDate today() override;
  double monotonicSeconds() override;
  void sleepFor(double seconds) override;

  /// The local time as GetLocalTime gives it.
  static SYSTEMTIME systemLocalTime();

 private:
  LocalTimeReader readLocalTime_;
};

}  // namespace quillmar
