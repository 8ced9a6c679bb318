// SPDX-License-Identifier: ISC
// commit_test.cpp -- the pair's commit and its rollback when a step fails, on the in-memory file system
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/channels.h"
#include "support/fakes.h"
#include "support/memory_file_system.h"

namespace quillmar {
namespace {

using Operation = MemoryFileSystem::Operation;

// One injected fault of a commit step: the operation, how many calls of it pass first, and
// how many fail.
struct Injected {
  Operation operation;
  FaultKind fault;
  int passing = 0;
  int times = 1;
};

// Every failure of the commit names the bulletin and the cause, and says what each bulletin
// holds after the rollback: a backup that could not be put back stays and is named, and a
// rollback whose own flush failed is said to be unconfirmed.
TEST(CommitTest, AFailedCommitSaysWhatEachBulletinHoldsAfterTheRollback) {
  struct Case {
    const char* what;
    std::vector<Injected> faults;
    ErrorNumber number;
    std::string detail;
    std::string color;  // what out/NEWS.clr holds afterwards
    std::string plain;
    std::vector<std::string> kept;  // backups left beside the bulletins
  };
  const std::string bothOld = "out/NEWS.clr keeps its old contents, out/NEWS.bbs keeps its old contents";
  const std::string clrKept =
      "out/NEWS.clr is new and could not be given back its old contents, which are kept in out/.NEWS.clr.0.old";
  const std::string bbsKept =
      "out/NEWS.bbs is new and could not be given back its old contents, which are kept in out/.NEWS.bbs.1.old";
  const std::vector<Case> cases{
      {"the second replacement refused",
       {{Operation::replace, FaultKind::accessRefused, 1}},
       ErrorNumber::pathFileAccessError,
       "out/NEWS.bbs: cannot replace: Permission denied; " + bothOld,
       "old color",
       "old plain",
       {}},
      {"the second replacement refused, the first not given back",
       {{Operation::replace, FaultKind::accessRefused, 1}, {Operation::restore, FaultKind::ioError}},
       ErrorNumber::pathFileAccessError,
       "out/NEWS.bbs: cannot replace: Permission denied; " + clrKept + ", out/NEWS.bbs keeps its old contents",
       "new color",
       "old plain",
       {"out/.NEWS.clr.0.old"}},
      {"the directory flush failed, both given back",
       {{Operation::syncDirectory, FaultKind::ioError}},
       ErrorNumber::deviceIoError,
       "out/NEWS.clr: cannot confirm on disk: Input/output error; " + bothOld,
       "old color",
       "old plain",
       {}},
      {"the directory flush failed, the second not given back",
       {{Operation::syncDirectory, FaultKind::ioError}, {Operation::restore, FaultKind::ioError}},
       ErrorNumber::deviceIoError,
       "out/NEWS.clr: cannot confirm on disk: Input/output error; out/NEWS.clr keeps its old contents, " + bbsKept,
       "old color",
       "new plain",
       {"out/.NEWS.bbs.1.old"}},
      {"the directory flush failed for good, neither given back",
       {{Operation::syncDirectory, FaultKind::ioError, 0, 2}, {Operation::restore, FaultKind::ioError, 0, 2}},
       ErrorNumber::deviceIoError,
       "out/NEWS.clr: cannot confirm on disk: Input/output error; " + clrKept + ", " + bbsKept +
           "; this is not confirmed on disk",
       "new color",
       "new plain",
       {"out/.NEWS.bbs.1.old", "out/.NEWS.clr.0.old"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem files;
    testing::CommitFakes commitFakes;
    files.addFile("out/NEWS.clr", "old color");
    files.addFile("out/NEWS.bbs", "old plain");
    ChannelTable table(files, commitFakes.system());
    table.openChannel("out/NEWS.clr", 1, ChannelMode::output);
    table.openChannel("out/NEWS.bbs", 2, ChannelMode::output);
    table.putBytes(table.channel(1), "new color");
    table.putBytes(table.channel(2), "new plain");
    table.closeAll();
    for (const Injected& fault : c.faults) files.failNext(fault.operation, fault.fault, fault.passing, fault.times);

    try {
      table.commitOutputs();
      ADD_FAILURE() << "the commit succeeded";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), c.number);
      EXPECT_EQ(error.detail(), c.detail);
    }
    table.discardOutputs();
    EXPECT_EQ(files.contents("out/NEWS.clr"), c.color);
    EXPECT_EQ(files.contents("out/NEWS.bbs"), c.plain);
    std::vector<std::string> expected{"out", "out/NEWS.bbs", "out/NEWS.clr"};
    expected.insert(expected.begin() + 1, c.kept.begin(), c.kept.end());
    EXPECT_EQ(files.paths(), expected);
    for (const std::string& kept : c.kept) {
      EXPECT_EQ(files.contents(kept), kept.find(".clr") != std::string::npos ? "old color" : "old plain") << kept;
    }
  }
}

}  // namespace
}  // namespace quillmar
