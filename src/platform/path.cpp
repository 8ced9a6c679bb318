// SPDX-License-Identifier: ISC
// path.cpp -- normalizes, joins and compares the paths a run names
#include "platform/path.h"

namespace quillmar {

namespace {

bool isSeparator(char byte) { return byte == '/' || byte == '\\'; }

}  // namespace

// The path is copied whole and then made shorter in place: each separator written as a slash,
// a run of them as one.
std::string normalizePath(const std::string& path) {
  std::string result = path;
  std::size_t kept = 0;
  for (char byte : path) {
    if (!isSeparator(byte)) {
      result[kept++] = byte;
    } else if (kept == 0 || result[kept - 1] != '/') {
      result[kept++] = '/';
    }
  }
  if (kept > 1 && result[kept - 1] == '/') --kept;
  result.resize(kept);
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
  // An empty directory gets no slash, since that would turn a relative name into one under the
  // root.
  if (!directory.empty() && directory.back() != '/') directory += '/';
  directory.append(name);
}

}  // namespace quillmar
