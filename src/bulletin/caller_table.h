// SPDX-License-Identifier: ISC
// caller_table.h -- the run's eleven text slots: the screen clear and the ten entries
#pragma once

#include <array>
#include <string_view>

#include "runtime/text.h"

namespace quillmar {

/// The screen-clear sequence that slot 0 holds: a black background, then clear the screen.
inline constexpr std::string_view kScreenClearSequence = "\x1b[40m\x1b[2J";
static_assert(kScreenClearSequence[0] == kEscape && kScreenClearSequence[5] == kEscape);

/// The run's text slots, numbered from 0: slot 0 holds the screen-clear sequence, slots 1 to
/// kEntries the bulletin lines in the order found, slot 1 the newest caller.
struct CallerTable {
  /// The number of caller entries a bulletin lists, and the scan's goal.
  static constexpr int kEntries = 10;

  std::array<Text, kEntries + 1> slots;

  Text& operator[](int slot) { return slots.at(static_cast<std::size_t>(slot)); }
  const Text& operator[](int slot) const { return slots.at(static_cast<std::size_t>(slot)); }
};

}  // namespace quillmar
