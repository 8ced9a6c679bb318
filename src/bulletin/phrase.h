// SPDX-License-Identifier: ISC
#pragma once

namespace quillmar {

struct Run;

/// Rewrites the entry in the newest filled slot as the bulletin sentence: the name before
/// "call", "called ", "this", "yesterday" or "last", the part of the day and the time on a
/// twelve-hour clock with " a.m." or " p.m.". Today's date is read afresh for every entry.
void makeCallPhrase(Run& run);

}  // namespace quillmar
