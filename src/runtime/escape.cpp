// SPDX-License-Identifier: ISC
// escape.cpp -- bytes as a diagnostic line shows them
#include "runtime/escape.h"

namespace quillmar {

// Builds the printable form in one pass over the bytes; the quoted form wraps that same result, so
// both show a byte alike.
std::string escapeBytes(std::string_view bytes) {
  static const char kHexDigits[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(bytes.size());
  for (char byte : bytes) {
    // Where char is signed, a byte from 0x80 would be negative and index the hex digits out of
    // range.
    auto code = static_cast<unsigned char>(byte);
    if (code >= 0x20 && code < 0x7F) {
      shown += byte;
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\t') {
      shown += "\\t";
    } else {
      shown += "\\x";
      // High nibble first: 0xE9 gives e, then 9.
      shown += kHexDigits[code >> 4];
      shown += kHexDigits[code & 0x0F];
    }
  }
  return shown;
}

std::string quoteBytes(std::string_view bytes) { return '"' + escapeBytes(bytes) + '"'; }

}  // namespace quillmar
