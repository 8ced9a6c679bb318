// SPDX-License-Identifier: ISC
// large_log_test.cpp -- caller logs past 2 GiB and 4 GiB
// Caller logs past 2 GiB and past 4 GiB (sparse, with the entries at their end): a run reads
// their last bytes and writes the bulletins as for a small log.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "harness.h"

namespace quillmar::integration {
namespace {

struct SizeCase {
  const char* what;
  std::uint64_t length;
};

TEST(LargeLogTest, TheEntriesAtTheEndOfAHugeLogMakeTheBulletins) {
  const std::string entries = logPreamble() + boardEntry("TED NAKAMURA", "07:14") + boardEntry("ZEKE MORROW", "21:05") +
                              boardEntry("CARLA DIAZ", "12:02");
  const BulletinPair expected = boardBulletins({"CARLA DIAZ called yesterday afternoon at 12:02 p.m.",
                                                "ZEKE MORROW called last night at 9:05 p.m.",
                                                "TED NAKAMURA called yesterday morning at 7:14 a.m."});
  const SizeCase cases[] = {
      {"past 2 GiB", (std::uint64_t{3} << 30) + 12345},
      {"past 4 GiB", (std::uint64_t{1} << 32) + 20000},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempBoard board;
    int descriptor = open(board.callerLog().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(descriptor, 0) << std::strerror(errno);
    if (ftruncate(descriptor, static_cast<off_t>(c.length)) != 0) {
      close(descriptor);
      GTEST_SKIP() << "the file system refuses sparse files: " << std::strerror(errno);
    }
    ssize_t written = pwrite(descriptor, entries.data(), entries.size(), static_cast<off_t>(c.length - entries.size()));
    close(descriptor);
    ASSERT_EQ(written, static_cast<ssize_t>(entries.size()));

    ProcessResult result = board.run();

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, normalRunOutput(3));
    EXPECT_EQ(readFile(board.colorFile()), expected.color);
    EXPECT_EQ(readFile(board.plainFile()), expected.plain);
  }
}

}  // namespace
}  // namespace quillmar::integration
