// SPDX-License-Identifier: ISC
// holders.h -- who holds a file that a run finds held, and the name of that process
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace quillmar {

/// Whether another process holds a lock on the open file that excludes reading it: an fcntl
/// write lock over any of its bytes, or (on Linux) an exclusive flock(2) lock. Answers the
/// holder's process ID, 0 or below when the file is held by a process that cannot be named,
/// or nothing when the file is free. The kernel is asked first; /proc/locks, a table of every
/// lock on the machine, is read only to name the holder of a flock lock just found, and only
/// up to its line. Never waits. The descriptor must hold no flock lock of its own: the answer
/// about flock comes from a shared lock taken without waiting and let go at once.
std::optional<pid_t> lockHolder(int descriptor, const struct stat& info);

#ifdef __linux__
/// The holder of an exclusive flock lock on the file as a lock table in the layout of Linux's
/// /proc/locks names it, read from the descriptor a chunk at a time up to the first line that
/// names one; nothing when no line does.
std::optional<pid_t> lockTableFlockHolder(int table, const struct stat& info);
#endif

/// The command name of a running process as the system keeps it (on Linux /proc/PID/comm,
/// at most 15 bytes), or "" when it cannot be read.
std::string processName(long pid);

}  // namespace quillmar
