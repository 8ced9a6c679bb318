// SPDX-License-Identifier: ISC
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace quillmar {

/// Hands the name of every entry of the directory, "." and ".." included, to visit, reading
/// the directory from the descriptor's current place (its start, for a descriptor just
/// opened) in a few large requests into a buffer of its own; returns false when the directory
/// cannot be read. The descriptor must be open for reading.
template <class Visit>
bool forEachEntry(int directory, Visit&& visit) {
  // getdents64 fills the buffer with records of the kernel's own layout (struct dirent64), each
  // as long as its d_reclen says; readdir would allocate a buffer of 32 KiB for each listing.
  alignas(dirent64) char records[8192];
  for (;;) {
    ssize_t got = getdents64(directory, records, sizeof records);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const auto* entry = reinterpret_cast<const dirent64*>(records + at);
      visit(static_cast<const char*>(entry->d_name));
      at += entry->d_reclen;
    }
  }
}

}  // namespace quillmar
