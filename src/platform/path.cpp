// SPDX-License-Identifier: ISC
// path.cpp -- normalizes, joins and compares the paths a run names
#include "platform/path.h"

namespace quillmar {

namespace {

bool isLetter(char byte) { return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'); }

bool isSeparator(char byte) { return byte == '/' || byte == '\\'; }

// Whether the path begins with two separators and a server name, as a share does.
bool namesShare(std::string_view path) {
  return path.size() > 2 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2]);
}

}  // namespace

std::string normalizePath(const std::string& path, PathSyntax syntax) {
  std::string result;
  result.reserve(path.size());
  std::size_t kept = 0;
  if (syntax == PathSyntax::windows && namesShare(path)) {
    result = "//";
    kept = 2;
  }
  for (std::size_t i = kept; i < path.size(); ++i) {
    char separator = isSeparator(path[i]) ? '/' : path[i];
    if (separator == '/' && !result.empty() && result.back() == '/') continue;
    result += separator;
  }
  if (result.size() > 1 && result.back() == '/' && result.size() > rootLength(result, syntax)) result.pop_back();
  return result;
}

std::size_t rootLength(std::string_view normalized, PathSyntax syntax) {
  if (syntax == PathSyntax::windows) {
    if (normalized.size() >= 2 && isLetter(normalized[0]) && normalized[1] == ':') {
      return normalized.size() >= 3 && normalized[2] == '/' ? 3 : 2;
    }
    if (namesShare(normalized)) {
      std::size_t server = normalized.find('/', 2);
      if (server == std::string_view::npos) return normalized.size();
      std::size_t share = normalized.find('/', server + 1);
      return share == std::string_view::npos ? normalized.size() : share + 1;
    }
  }
  return !normalized.empty() && normalized[0] == '/' ? 1 : 0;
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
