// SPDX-License-Identifier: ISC
#pragma once

#include <string>

namespace quillmar {

/// The command name of a running process as the system keeps it (on Linux /proc/PID/comm,
/// at most 15 bytes), or "" when it cannot be read.
std::string processName(long pid);

}  // namespace quillmar
