// SPDX-License-Identifier: ISC
// holders.h -- who holds a file that a run finds held, and the name of that process
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace quillmar {

/// Whether another process holds a lock on the open file that excludes reading it: an fcntl
/// write lock over any of its bytes, or (on Linux, read from /proc/locks) an exclusive
/// flock(2) lock. Answers the holder's process ID, or nothing when the file is free. Takes
/// no lock and never waits.
std::optional<pid_t> lockHolder(int descriptor, const struct stat& info);

/// The command name of a running process as the system keeps it (on Linux /proc/PID/comm,
/// at most 15 bytes), or "" when it cannot be read.
std::string processName(long pid);

}  // namespace quillmar
