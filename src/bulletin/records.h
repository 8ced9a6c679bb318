// SPDX-License-Identifier: ISC
#pragma once

#include <string_view>

#include "runtime/text.h"

namespace quillmar {

struct Run;

/// Takes the entry whose marker "CALLER #" begins at the log-tail position: cuts the 80-byte
/// record behind the marker's first two bytes, passes over it when an exclusion string
/// occurs in it, and otherwise stores the text before "using", without its control bytes (00
/// to 1F and 7F), in the next slot (passing over it after all when an exclusion string occurs
/// in that), rewrites it
/// as a sentence and shows the count on the console's status row. Answers whether the
/// bulletin's ten entries are now held.
bool takeRecord(Run& run, TextCount markerPosition);

/// The detail of a malformed entry whose marker begins at the log-tail position: the caller
/// log as resolved, the entry's offset in the log (counted from 0), the caller number written
/// after the marker, what is missing, and the line looked at, escaped and quoted.
Text malformedEntry(Run& run, TextCount markerPosition, std::string_view missing, std::string_view line);

}  // namespace quillmar
