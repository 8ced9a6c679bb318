// SPDX-License-Identifier: ISC
// scan.h -- the backward search of the caller log's tail for the markers of its newest entries
#pragma once

#include <string_view>
#include <vector>

#include "runtime/text.h"

namespace quillmar {

struct Run;

/// The line every slot that no entry filled receives.
extern const char kFillerLine[];

/// The positions (counted from 1) of the markers "CALLER #" that the scan finds in the log
/// tail, newest first. The tail is searched from its end in windows of the 64 bytes below a
/// scan position, which starts at the tail's length and steps down by 60 while it is above 65;
/// a window gives its leftmost marker, and the scan position then steps down from one byte
/// past that marker.
std::vector<TextCount> findMarkers(std::string_view logTail);

/// Loads the log tail from the log channel in one read, then hands the markers found in it
/// to takeRecord, newest first, until ten entries are held or no marker is left; empty slots
/// then receive the filler line.
void scanCallerLog(Run& run);

}  // namespace quillmar
