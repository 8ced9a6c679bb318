// SPDX-License-Identifier: ISC
// temporaries_test.cpp -- the names of the new files and backups beside a target, and their owners
#include "platform/temporaries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar {
namespace {

TEST(TemporaryNameTest, CarriesTheTargetTheProcessTheStampAndTheAttempt) {
  EXPECT_EQ(temporaryName("NEWS.clr", 1234, 0xabc, 1), ".NEWS.clr.1234.abc1");
  EXPECT_EQ(temporaryName("NEWS.clr", 4294967295UL, 0xffffffff, 99), ".NEWS.clr.4294967295.ffffffff63");
  EXPECT_EQ(backupName(".NEWS.clr.1234.abc1", 10), ".NEWS.clr.1234.abc1~a");
}

// A name is told as a backup of the new file exactly when backupName would give it.
TEST(TemporaryNameTest, ABackupNameIsToldWithoutBeingMade) {
  struct Case {
    const char* name;
    unsigned attempt;
    bool backup;
  };
  const std::vector<Case> cases{
      {".NEWS.clr.0~0", 0, true},  {".NEWS.clr.0~a", 10, true}, {".NEWS.clr.0~1", 0, false},
      {".NEWS.clr.0~", 0, false},  {".NEWS.clr.0", 0, false},   {".NEWS.clr.00~0", 0, false},
      {".NEWS.clr.0x0", 0, false}, {".NEWS.bbs.0~0", 0, false}, {".NEWS.clr.0~00", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isBackupName(c.name, ".NEWS.clr.0", c.attempt), c.backup);
    EXPECT_EQ(isBackupName(c.name, ".NEWS.clr.0", c.attempt), backupName(".NEWS.clr.0", c.attempt) == c.name);
  }
}

// However long the target's name, its longest new file and backup keep within 255 bytes, and
// are still known as its own.
TEST(TemporaryNameTest, ALongNameIsCutSoThatEveryTemporaryKeepsWithinTheNameLimit) {
  for (std::size_t length : {229, 230, 240, 255}) {
    SCOPED_TRACE(length);
    const std::string target(length, 'n');
    const std::string backup = backupName(temporaryName(target, 4294967295UL, 0xffffffff, 99), 99);
    EXPECT_LE(backup.size(), 255U);
    EXPECT_EQ(temporaryOwner(backup, target, false).process, 4294967295UL);
    EXPECT_TRUE(temporaryOwner(backup, target, false).backup);
  }
}

TEST(TemporaryOwnerTest, TellsTheProcessOfANameOfThePatternAndNothingElse) {
  struct Case {
    const char* name;
    bool ignoreCase;
    unsigned long owner;
    bool backup;
  };
  const std::vector<Case> cases{
      {".NEWS.clr.1234.abc1", false, 1234, false},
      {".NEWS.clr.1234.abc1~a", false, 1234, true},    // a backup
      {".news.CLR.1234.abc1", true, 1234, false},      // where names match without case
      {".news.CLR.1234.abc1", false, 0, false},        // and where they do not
      {".NEWS.clr.1234.ABC1", false, 0, false},        // capital hexadecimal digits
      {".NEWS.clr.1234", false, 0, false},             // no hexadecimal part
      {".NEWS.clr.1234.", false, 0, false},            // an empty one
      {".NEWS.clr.1234.abc~", false, 0, false},        // a backup without its attempt
      {".NEWS.clr.1234.abc~1~2", false, 0, false},     // two of them
      {".NEWS.clr.1234.abc.x", false, 0, false},       // more after it
      {".NEWS.clr..abc", false, 0, false},             // no process
      {".NEWS.clr.0.abc", false, 0, false},            // no process either
      {".NEWS.clr.12a4.abc", false, 0, false},         // a process that is no number
      {".NEWS.clr.12345678901.abc", false, 0, false},  // more digits than a process has
      {".NEWS.clr.4294967296.abc", false, 0, false},   // past 32 bits
      {".NEWS.clrx.1234.abc", false, 0, false},        // another target's
      {"NEWS.clr.1234.abc", false, 0, false},          // not hidden
      {".", false, 0, false},
      {"..", false, 0, false},
  };
  for (const Case& c : cases) {
    TemporaryOwner owner = temporaryOwner(c.name, "NEWS.clr", c.ignoreCase);
    EXPECT_EQ(owner.process, c.owner) << c.name;
    EXPECT_EQ(owner.backup, c.backup) << c.name;
  }
}

}  // namespace
}  // namespace quillmar
