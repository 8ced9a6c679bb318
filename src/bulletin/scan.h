// SPDX-License-Identifier: ISC
// scan.h -- the backward search of the caller log's tail for the markers of its newest entries
#pragma once

#include <string_view>

#include "runtime/text.h"

namespace quillmar {

struct Run;

/// The line every slot that no entry filled receives.
extern const char kFillerLine[];

/// The markers "CALLER #" that the scan finds in the log tail, newest first, one at a time,
/// so that the search ends where the scan does. The tail is searched from its end in windows
/// of the 64 bytes below a scan position, which starts at the tail's length and steps down by
/// 60 while it is above 65; a window gives its leftmost marker, and the scan position then
/// steps down from one byte past that marker.
class MarkerSearch {
 public:
  explicit MarkerSearch(std::string_view logTail) : tail_(logTail), position_(textLength(logTail)) {}

  /// The position (counted from 1) of the next marker, or 0 when the windows have reached the
  /// tail's start.
  TextCount next();

 private:
  std::string_view tail_;
  TextCount position_;  // the scan position
};

/// Loads the log tail from the log channel in one read, then hands the markers found in it
/// to takeRecord, newest first, until ten entries are held or no marker is left; empty slots
/// then receive the filler line.
void scanCallerLog(Run& run);

}  // namespace quillmar
