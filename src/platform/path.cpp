// SPDX-License-Identifier: ISC
#include "platform/file_system.h"

namespace quillmar {

std::string normalizePath(const std::string& path) {
  std::string result;
  result.reserve(path.size());
  for (char byte : path) {
    char separator = (byte == '\\') ? '/' : byte;
    if (separator == '/' && !result.empty() && result.back() == '/') continue;
    result += separator;
  }
  if (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

}  // namespace quillmar
