// SPDX-License-Identifier: ISC
#pragma once

#include <string_view>

namespace quillmar {

/// Writes every byte to the descriptor, writing again after a signal interrupts a write or cuts
/// it short. Answers 0, or the system's error number of the write that failed (EIO for a
/// write that took no byte).
int writeWhole(int descriptor, std::string_view bytes);

}  // namespace quillmar
