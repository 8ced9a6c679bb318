// SPDX-License-Identifier: ISC
// shown_text.cpp -- finds and drops the control bytes of a caller's sentence
#include "bulletin/shown_text.h"

#include <algorithm>
#include <iterator>

namespace quillmar {

// Looks at every byte without stopping early or branching, which lets the compiler test many
// bytes at a time.
bool holdsControlByte(std::string_view text) {
  unsigned found = 0;
  for (char byte : text) {
    auto code = static_cast<unsigned char>(byte);
    found |= static_cast<unsigned>(code < 0x20) | static_cast<unsigned>(code == 0x7F);
  }
  return found != 0;
}

Text withoutControlBytes(std::string_view text) {
  Text shown;
  shown.reserve(text.size());
  std::remove_copy_if(text.begin(), text.end(), std::back_inserter(shown), isControlByte);
  return shown;
}

}  // namespace quillmar
