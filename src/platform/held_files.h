// SPDX-License-Identifier: ISC
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>

namespace quillmar {

/// Whether another process holds a lock on the open file that excludes reading it: an fcntl
/// write lock over any of its bytes, or (on Linux, read from /proc/locks) an exclusive
/// flock(2) lock. Answers the holder's process ID, or nothing when the file is free. Takes
/// no lock and never waits.
std::optional<pid_t> lockHolder(int descriptor, const struct stat& info);

}  // namespace quillmar
