// SPDX-License-Identifier: ISC
// records.h -- the entry cut from the record behind a marker, its exclusion, and its slot
#pragma once

#include <optional>
#include <string_view>

#include "runtime/text.h"

namespace quillmar {

struct ExclusionList;
struct Run;

/// The entry line of the record behind the marker "CALLER #" that begins at the log-tail
/// position, or nothing when the entry is excluded. The record is the 80 bytes from the
/// marker's third byte on, fewer where the tail ends; the line is the text before "using" in
/// its last 68 bytes (65 when those begin with a line end), byte for byte. The entry is
/// excluded when an exclusion string occurs, letters a to z in either case, in the record or
/// in the record without its control bytes (00 to 1F and 7F). A line without "using" raises 5,
/// saying so. The line is a view on the log tail.
std::optional<std::string_view> cutRecord(std::string_view logTail, TextCount markerPosition,
                                          const ExclusionList& exclusions);

/// The log-tail position at which cutRecord looks for the entry line of the marker's record.
TextCount entryLinePosition(std::string_view logTail, TextCount markerPosition);

/// Takes the entry whose marker begins at the log-tail position: passes over it when it is
/// excluded, and otherwise has its sentence stored in the next slot and shows the count on
/// the console's status row. Answers whether the bulletin's ten entries are now held.
bool takeRecord(Run& run, TextCount markerPosition);

/// The detail of a malformed entry whose marker begins at the log-tail position: the caller
/// log as resolved, the entry's offset in the log (counted from 0), the caller number written
/// after the marker, what is missing, and the line looked at, escaped and quoted.
Text malformedEntry(Run& run, TextCount markerPosition, std::string_view missing, std::string_view line);

}  // namespace quillmar
