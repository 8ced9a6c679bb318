// SPDX-License-Identifier: ISC
#include "platform/path.h"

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

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  std::string joined;
  joined.reserve(directory.size() + 1 + name.size());
  joined.append(directory);
  if (directory.back() != '/') joined += '/';
  return joined.append(name);
}

}  // namespace quillmar
