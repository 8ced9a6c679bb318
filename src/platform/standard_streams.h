// SPDX-License-Identifier: ISC
#pragma once

namespace quillmar {

/// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
/// run opens later can take the place of standard input, output or error. Returns false when
/// one of them stays closed.
bool occupyClosedStandardStreams() noexcept;

}  // namespace quillmar
