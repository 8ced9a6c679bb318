// SPDX-License-Identifier: ISC
#pragma once

#include "runtime/text.h"

namespace quillmar {

struct Run;

/// Takes the entry whose marker "CALLER #" begins at the log-tail position: cuts the 80-byte
/// record behind the marker's first two bytes, passes over it when an exclusion string
/// occurs in it, and otherwise stores the text before "using" in the next slot, rewrites it
/// as a sentence and shows the count on the console's status row. Answers whether the
/// bulletin's ten entries are now held.
bool takeRecord(Run& run, TextCount markerPosition);

}  // namespace quillmar
