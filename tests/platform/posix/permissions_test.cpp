// SPDX-License-Identifier: ISC
// permissions_test.cpp -- whose the new bulletins and the lock file are, for each user and board
#include "platform/posix/permissions.h"

#include <gtest/gtest.h>

#include <optional>

namespace quillmar {
namespace {

// chown takes an id of -1 as "leave this one unchanged", so an expected kSame or kSameGroup says
// that no change of owner or group is asked for.
constexpr uid_t kSame = static_cast<uid_t>(-1);
constexpr gid_t kSameGroup = static_cast<gid_t>(-1);

struct stat status(uid_t owner, gid_t group, mode_t mode) {
  struct stat info {};
  info.st_uid = owner;
  info.st_gid = group;
  info.st_mode = S_IFREG | mode;
  return info;
}

// An empty bulletin stands for a board that has none yet, where the expected values follow from
// the directory and the umask.
struct Board {
  uid_t user;
  std::optional<struct stat> bulletin;
  struct stat directory;
  mode_t umask;

  // The result points into this Board's own bulletin, so the Board must outlive it; the boards in
  // the case tables do.
  BulletinOwnership ownership() const { return {bulletin ? &*bulletin : nullptr, directory, user, umask}; }
};

// EXPECT rather than ASSERT, so one run shows every field that differs; the callers' SCOPED_TRACE
// tells which case it was.
void expectAttributes(const FileAttributes& got, const FileAttributes& expected) {
  EXPECT_EQ(got.owner, expected.owner);
  EXPECT_EQ(got.group, expected.group);
  EXPECT_EQ(got.mode, expected.mode);
}

struct NewBulletinCase {
  const char* what;
  Board board;
  gid_t runGroup;
  FileAttributes expected;
};

TEST(PermissionsTest, ANewBulletinTakesWhatTheOldOneOrItsDirectoryGives) {
  const struct stat home = status(1000, 1000, 040755);
  const struct stat rootsHome = status(0, 0, 040755);
  const struct stat othersHome = status(2000, 2000, 040777);
  // With no old bulletin the mode is 0666 less the umask: 027 gives 0640, 002 gives 0664. An old
  // one passes on its permission bits but not set-user-ID, so 04755 becomes 0755. Only the cases
  // run by user 0 expect a new owner.
  const NewBulletinCase cases[] = {
      {"the user's own bulletin", {1000, status(1000, 1000, 0644), home, 022}, 1000, {kSame, kSameGroup, 0644}},
      {"of another of the user's groups", {1000, status(1000, 50, 0664), home, 022}, 1000, {kSame, 50, 0664}},
      {"root replacing an account's", {0, status(1000, 1000, 04755), home, 022}, 0, {1000, 1000, 0755}},
      {"root making one for an account", {0, std::nullopt, home, 022}, 0, {1000, 1000, 0644}},
      {"root making one for itself", {0, std::nullopt, rootsHome, 027}, 0, {kSame, kSameGroup, 0640}},
      {"a user making one for another", {1000, std::nullopt, othersHome, 002}, 1000, {kSame, kSameGroup, 0664}},
  };
  for (const NewBulletinCase& c : cases) {
    SCOPED_TRACE(c.what);
    expectAttributes(newBulletinAttributes(c.board.ownership(), c.runGroup), c.expected);
  }
}

struct LockFileCase {
  const char* what;
  Board board;
  std::optional<struct stat> found;
  FileAttributes expected;
};

TEST(PermissionsTest, TheLockFileLetsWhoeverMayWriteTheBulletinsOpenIt) {
  // The two directories differ only in the group's write bit, which decides between an expected
  // 0220 and 0200.
  const struct stat shared = status(1000, 50, 040775);
  const struct stat personal = status(1000, 50, 040755);
  const struct stat bulletin = status(1000, 50, 0664);
  const std::optional<struct stat> none;
  // An expected mode of 0, with both ids kept, means that the lock file found is left as it is.
  const LockFileCase cases[] = {
      {"made by the owner", {1000, status(1000, 50, 0640), personal, 022}, none, {kSame, 50, 0200}},
      {"made by root, the group writing", {0, bulletin, shared, 022}, none, {1000, 50, 0220}},
      {"made by root, no bulletin yet", {0, none, status(1000, 1000, 040770), 002}, none, {1000, 1000, 0220}},
      {"found by one not its owner", {1000, bulletin, shared, 022}, status(0, 0, 0200), {kSame, kSameGroup, 0}},
      {"found as it should be", {0, bulletin, shared, 022}, status(1000, 50, 0220), {kSame, kSameGroup, 0}},
      {"lacking the group's bit", {1000, bulletin, shared, 022}, status(1000, 50, 0200), {kSame, kSameGroup, 0220}},
      {"found readable, made by root", {0, bulletin, shared, 022}, status(0, 0, 0644), {1000, 50, 0220}},
  };
  for (const LockFileCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A null pointer says that there is no lock file yet.
    expectAttributes(lockFileAttributes(c.board.ownership(), c.found ? &*c.found : nullptr), c.expected);
  }
}

}  // namespace
}  // namespace quillmar
