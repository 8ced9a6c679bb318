// SPDX-License-Identifier: ISC
// system_test.cpp -- the words of a failed system call: its holder, its reason or errno's text
#include "platform/posix/system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/diagnostic_lines.h"

namespace quillmar {
namespace {

TEST(PosixSystemTest, TheReasonOfAFaultIsItsHolderItsWordsOrTheSystemsText) {
  const long noSuchProcess = 1L << 30;  // above any pid_max, so it has no name to read
  struct Case {
    FileFault fault;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {systemFault(FaultKind::accessRefused, EACCES), "Permission denied"},
      {systemFault(FaultKind::accessRefused, EPERM, 0, "owned by another user"), "owned by another user"},
      {systemFault(FaultKind::accessRefused, 0, 0, "a\x1b[2Jb"), "a\\x1b[2Jb"},
      {systemFault(FaultKind::lockConflict, 0, noSuchProcess), "held by process " + std::to_string(noSuchProcess)},
      {systemFault(FaultKind::lockConflict, EAGAIN), "held by another process"},
      {systemFault(FaultKind::notRegularFile, ENXIO), "not a regular file"},
      {systemFault(FaultKind::other, ELOOP), "Too many levels of symbolic links"},
      {systemFault(FaultKind::other, 0), "failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(faultReason(c.fault), c.reason);
}

}  // namespace
}  // namespace quillmar
