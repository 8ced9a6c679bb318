// SPDX-License-Identifier: ISC
#pragma once

#include "bulletin/config.h"
#include "runtime/text.h"

namespace quillmar {

struct Run;

/// Takes the entry whose marker "CALLER #" begins at the tail position: cuts the 80-byte
/// record behind the marker's first two bytes, passes over it when an exclusion string
/// occurs in it, and otherwise stores the text before "using" in the next slot, rewrites it
/// as a sentence and shows the count on console row 24. Answers whether ten entries are held.
bool takeRecord(Run& run, TextCount markerPosition);

/// Whether some exclusion string, in capitals, occurs anywhere in the upper-cased record.
bool isExcluded(const ExclusionList& exclusions, const Text& upperRecord);

}  // namespace quillmar
