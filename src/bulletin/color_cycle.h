// SPDX-License-Identifier: ISC
// color_cycle.h -- the ANSI colour that each line of the colour bulletin takes in turn
#pragma once

#include <cstddef>

#include "runtime/text.h"

namespace quillmar {

/// The ANSI foreground color of the next colored line, kFirst to kLast (red to white), and
/// the sequence built for the line being written.
struct ColorCycle {
  static constexpr int kFirst = 31;
  static constexpr int kLast = 37;
  static constexpr std::size_t kSequenceLength = 10;  // ESC "[1;" two digits ";40m"

  int number = kFirst;
  Text sequence;  // empty until first built
};

/// Builds the color sequence from the current number and moves the number on, kLast back to
/// kFirst.
inline void nextColorSequence(ColorCycle& colors) {
  const char sequence[] = {
      kEscape, '[', '1', ';', static_cast<char>('0' + colors.number / 10), static_cast<char>('0' + colors.number % 10),
      ';',     '4', '0', 'm'};
  static_assert(sizeof sequence == ColorCycle::kSequenceLength);
  colors.sequence.assign(sequence, sizeof sequence);
  colors.number = colors.number == ColorCycle::kLast ? ColorCycle::kFirst : colors.number + 1;
}

}  // namespace quillmar
