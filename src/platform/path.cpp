// SPDX-License-Identifier: ISC
// path.cpp -- normalizes, joins and compares the paths a run names
#include "platform/path.h"

namespace quillmar {

namespace {

bool isSeparator(char byte) { return byte == '/' || byte == '\\'; }

}  // namespace

std::string normalizePath(const std::string& path) {
  std::string result;
  result.reserve(path.size());
  for (char byte : path) {
    char separator = isSeparator(byte) ? '/' : byte;
    if (separator == '/' && !result.empty() && result.back() == '/') continue;
    result += separator;
  }
  if (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  std::string joined;
  joined.reserve(directory.size() + 1 + name.size());
  joined.append(directory);
  if (directory.back() != '/') joined += '/';
  return joined.append(name);
}

void extendPath(std::string& directory, std::string_view name) {
  if (!directory.empty() && directory.back() != '/') directory += '/';
  directory.append(name);
}

}  // namespace quillmar
