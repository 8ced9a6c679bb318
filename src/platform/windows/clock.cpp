// SPDX-License-Identifier: ISC
// clock.cpp -- today's date in local time, the monotonic clock and the pause
#include "platform/windows/clock.h"

#include <cmath>

namespace quillmar {

SYSTEMTIME WindowsClock::systemLocalTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return now;
}

CalendarDate WindowsClock::today() {
  SYSTEMTIME now = readLocalTime_();
  return CalendarDate{now.wYear, now.wMonth, now.wDay};
}

double WindowsClock::monotonicSeconds() {
  LARGE_INTEGER counter{};
  LARGE_INTEGER frequency{};
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void WindowsClock::sleepFor(double seconds) {
  if (seconds <= 0) return;
  Sleep(static_cast<DWORD>(std::ceil(seconds * 1000)));
}

}  // namespace quillmar
