// SPDX-License-Identifier: ISC
// file_names.cpp -- device names and the bytes a file name cannot hold
#include "runtime/file_names.h"

#include <cstring>

#include "platform/diagnostic_lines.h"

namespace quillmar {

bool namesDevice(const Text& path) {
  static const char* const kDevices[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"};
  if (path.size() < 5 || path[4] != ':') return false;
  for (const char* device : kDevices) {
    bool same = true;
    for (int i = 0; i < 4; ++i) same = same && asciiUpper(path[static_cast<std::size_t>(i)]) == device[i];
    if (same) return true;
  }
  return false;
}

namespace {

bool isAsciiLetter(char byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'); }

// A colon may stand second only after a drive letter, as in "C:NEWS".
bool isDriveColon(const Text& path, std::size_t at) { return at == 1 && isAsciiLetter(path[0]); }

}  // namespace

std::size_t forbiddenByteAt(const Text& path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto byte = static_cast<unsigned char>(path[i]);
    if (byte < 0x20 || byte == '*' || byte == '?') return i;
    if (byte == ':' && isDriveColon(path, i)) continue;
    if (std::strchr("\"+,:;<=>[]|", byte) != nullptr) return i;
  }
  return Text::npos;
}

std::string forbiddenByteDetail(const Text& path, std::size_t at) {
  return escapeBytes(path) + ": " + quoteBytes(path.substr(at, 1)) + " at byte " + std::to_string(at + 1) +
         " cannot stand in a file name";
}

}  // namespace quillmar
