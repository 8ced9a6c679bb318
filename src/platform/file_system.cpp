// SPDX-License-Identifier: ISC
// file_system.cpp -- what every system's open files share: the files a replacement leaves, and its directories
#include "platform/file_system.h"

#include <algorithm>

namespace quillmar {

void Replacement::noteLeftBehind(const std::string& path, const std::string& reason) noexcept {
  try {
    leftBehind_.push_back(path + ": cannot be removed: " + reason);
  } catch (...) {
    // Out of memory: the file stays unnamed, and a later run removes it when it can.
  }
}

void Replacement::noteShortfall(const std::string& what) noexcept {
  try {
    shortfalls_.push_back(path() + ": " + what);
  } catch (...) {
    // Out of memory: the shortfall goes unsaid.
  }
}

std::vector<Replacement*> oneInEachDirectory(std::span<Replacement* const> replacements) {
  std::vector<Replacement*> directories;
  directories.reserve(replacements.size());
  for (Replacement* replacement : replacements) {
    const FileIdentity& identity = replacement->directory().identity();
    bool known = std::any_of(directories.begin(), directories.end(),
                             [&](Replacement* other) { return other->directory().identity() == identity; });
    if (!known) directories.push_back(replacement);
  }
  std::sort(directories.begin(), directories.end(),
            [](Replacement* a, Replacement* b) { return a->directory().identity() < b->directory().identity(); });
  return directories;
}

}  // namespace quillmar
