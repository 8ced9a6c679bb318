// SPDX-License-Identifier: ISC
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

/// The name of a new file beside the target NAME that is to take its place or keep its old
/// contents: ".NAME.PID.HEX", PID this process and HEX made of the clock's nanoseconds and the
/// attempt, so that a name that is taken is followed by another.
std::string temporaryName(std::string_view targetName, unsigned attempt);

/// The process whose temporary of the target the name is, when the name has the pattern of
/// temporaryName; 0 otherwise.
pid_t temporaryOwnerProcess(std::string_view name, std::string_view targetName);

/// A target whose left-over temporaries are to be removed: its name in the directory and, for
/// a run as root, the user whose temporaries may be removed beside that of root.
struct TemporaryTarget {
  std::string name;
  uid_t owner;
};

/// Removes from the directory every temporary of the targets that a process left behind which
/// no longer exists: regular files of the pattern that belong to this user (uid), or when the
/// user is root to the target's owner. Lists the directory once; never fails.
void removeStaleTemporaries(int directory, const std::vector<TemporaryTarget>& targets, uid_t user) noexcept;

}  // namespace quillmar
