// SPDX-License-Identifier: ISC
// scan.cpp -- the backward search of the caller log's tail for the markers of its newest entries
#include "bulletin/scan.h"

#include <algorithm>
#include <cstdint>

#include "bulletin/caller_table.h"
#include "bulletin/error_trap.h"
#include "bulletin/log_tail.h"
#include "bulletin/records.h"
#include "bulletin/run.h"

namespace quillmar {

const char kFillerLine[] = " Not enough info since user maintenance";

namespace {

// The windows are the 64 bytes below the scan position, which starts at the tail's last
// position and steps down by 60, so that consecutive windows share 4 bytes. A window is
// searched only while it lies wholly inside the tail, above its first byte.
constexpr TextCount kWindowLength = 64;
constexpr TextCount kStep = 60;
constexpr TextCount kLowerLimit = kWindowLength + 1;
constexpr std::string_view kMarker = "CALLER #";

void loadLogTail(Run& run) {
  ChannelTable& channels = run.channels;
  ChannelNumber log = run.logChannel;
  std::uint64_t length = trapped(run, [&] { return channels.channelLength(log); });
  std::uint64_t start = length > LogTail::kSize ? length - LogTail::kSize + 1 : 1;
  run.logTail.logOffset = start - 1;
  run.logTail.filled = static_cast<TextCount>(std::min<std::uint64_t>(length - (start - 1), LogTail::kSize));
  trapped(run, [&] { channels.seekChannel(log, static_cast<std::int64_t>(start)); });
  trapped(run, [&] { channels.readBytes(log, run.logTail.bytes.data(), LogTail::kSize); });
}

// The position in the tail of the leftmost marker in the window of 64 bytes that ends just
// before the scan position, or 0. The window is a view on the tail, not a copy.
TextCount findMarker(std::string_view tail, TextCount scanPosition) {
  std::string_view window(tail.data() + (scanPosition - kWindowLength - 1), kWindowLength);
  std::size_t found = window.find(kMarker);
  return found == std::string_view::npos ? 0 : scanPosition - kWindowLength + static_cast<TextCount>(found);
}

}  // namespace

// The windows never take in the tail's last byte, nor (when nothing is found) its first 55
// bytes, and a marker that straddles two windows, or stands in a window right of another,
// is passed over. That is the scan's rule, kept exactly: the bulletin lists the entries
// this rule finds and no others.
TextCount MarkerSearch::next() {
  while (position_ > kLowerLimit) {
    TextCount marker = findMarker(tail_, position_);
    position_ = (marker > 0 ? marker + 1 : position_) - kStep;
    if (marker > 0) return marker;
  }
  return 0;
}

void scanCallerLog(Run& run) {
  loadLogTail(run);
  MarkerSearch markers(run.logTail.view());
  while (TextCount marker = markers.next()) {
    if (takeRecord(run, marker)) return;
  }
  for (int slot = run.entryCount + 1; slot <= CallerTable::kEntries; ++slot) run.callers[slot] = kFillerLine;
}

}  // namespace quillmar
