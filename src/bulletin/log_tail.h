// SPDX-License-Identifier: ISC
// log_tail.h -- the buffer that holds the end of the caller log
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "runtime/text.h"

namespace quillmar {

/// The final 15000 bytes of the caller log (zero bytes where a short log ends). The one read of
/// the scan fills every byte, so the buffer is not cleared beforehand.
struct LogTail {
  static constexpr int kSize = 15000;
  std::array<char, kSize> bytes;
  std::uint64_t logOffset = 0;  // where its first byte stands in the log, counted from 0
  TextCount filled = kSize;     // how many of its bytes, from the first, the log held when it was read

  std::string_view view() const { return {bytes.data(), bytes.size()}; }

  /// The bytes that came from the log, without the zero bytes after a short log's end.
  std::string_view logBytes() const { return view().substr(0, static_cast<std::size_t>(filled)); }
};

}  // namespace quillmar
