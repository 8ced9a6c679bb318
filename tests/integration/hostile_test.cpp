// SPDX-License-Identifier: ISC
// hostile_test.cpp -- boards as another user or a careless setup leaves them
// Boards as another user or a careless setup leaves them: links that another user placed where
// they may write, look-alike names, one bulletin under two names, closed standard streams, and
// control bytes in a caller's name. A run as root must neither write nor create anything that
// another user chose, nor read another user's look-alike configuration.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "harness.h"

namespace quillmar::integration {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(board.callerLog(),
              logPreamble() + boardEntry("TED NAKAMURA", "07:14") + boardEntry("ZEKE MORROW", "21:05"));
    ProcessResult seeding = board.run();
    ASSERT_EQ(seeding.exitStatus, 0) << seeding.out << seeding.err;
    previous = boardBulletins(
        {"ZEKE MORROW called last night at 9:05 p.m.", "TED NAKAMURA called yesterday morning at 7:14 a.m."});
    ASSERT_EQ(readFile(board.colorFile()), previous.color);
    // A later call, so that a run that wrongly succeeded would change the bulletins.
    writeFile(board.callerLog(), readFile(board.callerLog()) + boardEntry("CARLA DIAZ", "12:02"));
    next = boardBulletins({"CARLA DIAZ called yesterday afternoon at 12:02 p.m.",
                           "ZEKE MORROW called last night at 9:05 p.m.",
                           "TED NAKAMURA called yesterday morning at 7:14 a.m."});
  }

  void expectRefusedWith(const ProcessResult& result, int number, const std::string& plain) {
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(result.out, kWorking + fatalError(number));
    EXPECT_EQ(readFile(board.colorFile()), previous.color);
    EXPECT_EQ(readFile(board.plainFile()), plain);
    EXPECT_TRUE(board.temporaries().empty());
  }

  // Makes a link owned by nobody, as if nobody had placed it.
  static void placeLinkOfNobody(const fs::path& target, const fs::path& link) {
    fs::remove_all(link);
    fs::create_symlink(target, link);
    ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
  }

  TempBoard board;
  BulletinPair previous;
  BulletinPair next;
};

TEST_F(HostileTest, AnotherUsersLinkInPlaceOfTheBulletinIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "placing another user's link needs root";
  fs::path victim = board.root() / "victim";
  writeFile(victim, "precious");
  placeLinkOfNobody(victim, board.plainFile());

  ProcessResult result = board.run();

  // The ".clr" replacement was made before the ".bbs" open was refused, and is removed.
  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_EQ(result.out, kWorking + fatalError(75));
  EXPECT_EQ(result.err, "quillmar: out/NEWS.bbs: cannot replace: a symbolic link owned by another user (error 75)\n");
  EXPECT_EQ(readFile(victim), "precious");
  struct stat info {};
  ASSERT_EQ(stat(victim.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_TRUE(fs::is_symlink(board.plainFile()));
  EXPECT_EQ(readFile(board.colorFile()), previous.color);
  EXPECT_TRUE(board.temporaries().empty());
}

TEST_F(HostileTest, AnotherUsersLinkInPlaceOfTheBulletinDirectoryIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "placing another user's link needs root";
  fs::path elsewhere = board.root() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::rename(board.outDirectory(), board.root() / "moved");
  placeLinkOfNobody(elsewhere, board.outDirectory());

  ProcessResult result = board.run();

  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_EQ(result.out, kWorking + fatalError(75));
  EXPECT_EQ(result.err,
            "quillmar: out/NEWS.clr: cannot replace: out is a symbolic link owned by another user (error 75)\n");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(HostileTest, AnotherUsersDanglingLinkInPlaceOfTheLogCreatesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "placing another user's link needs root";
  fs::path wanted = board.root() / "created-by-root";
  placeLinkOfNobody(wanted, board.callerLog());

  ProcessResult result = board.run();

  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_EQ(result.out, kWorking + fatalError(75));
  EXPECT_EQ(result.err,
            "quillmar: board/callers.log: cannot open for reading: a symbolic link owned by another user (error 75)\n");
  EXPECT_FALSE(fs::exists(wanted));
  EXPECT_EQ(readFile(board.colorFile()), previous.color);
  EXPECT_EQ(readFile(board.plainFile()), previous.plain);
}

// The upper-cased argument BOARD.CFG matches "board.cfg" and "Board.cfg" alike; another user's
// is no candidate, and two of one's own are refused rather than guessed between.
TEST_F(HostileTest, AnotherUsersLookAlikeConfigurationIsNeverRead) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  fs::path lookAlike = board.root() / "Board.cfg";
  writeFile(lookAlike, "out/EVIL\r\nboard\r\nEvil Board\r\ncls\r\n");
  ASSERT_EQ(chown(lookAlike.c_str(), kNobody, kNobody), 0);

  ProcessResult result = board.run();

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, normalRunOutput(3));
  EXPECT_EQ(readFile(board.colorFile()), next.color);
  EXPECT_FALSE(fs::exists(board.outDirectory() / "EVIL.clr"));

  ASSERT_EQ(chown(lookAlike.c_str(), 0, 0), 0);
  ProcessResult ambiguous = board.run();
  EXPECT_EQ(ambiguous.exitStatus, 1);
  EXPECT_EQ(ambiguous.out, fatalError(75));
  EXPECT_EQ(ambiguous.err,
            "quillmar: BOARD.CFG: cannot open for reading: BOARD.CFG matches several entries: Board.cfg, board.cfg "
            "(error 75)\n");
  EXPECT_FALSE(fs::exists(board.outDirectory() / "EVIL.clr"));
}

// One file under both bulletin names would lose the color bulletin: refused as already open.
TEST_F(HostileTest, ABulletinThatIsTheOtherUnderASecondNameIsRefused) {
  for (bool hardLink : {true, false}) {
    SCOPED_TRACE(hardLink ? "hard link" : "symbolic link");
    fs::remove(board.plainFile());
    if (hardLink) {
      fs::create_hard_link(board.colorFile(), board.plainFile());
    } else {
      fs::create_symlink("NEWS.clr", board.plainFile());
    }
    ProcessResult result = board.run();
    expectRefusedWith(result, 55, previous.color);
    EXPECT_EQ(result.err, "quillmar: out/NEWS.bbs: already open on channel 2 as out/NEWS.clr (error 55)\n");
  }
}

// With descriptors 0, 1 and 2 closed, the files the run opens would take their numbers, and a
// console line written out early (a pause message, say) would land in a bulletin. No file but
// /dev/null may get one of them.
TEST_F(HostileTest, ClosedStandardStreamsTakeNoFileOfTheRun) {
  if (!straceWorks()) GTEST_SKIP() << "strace is missing, may not trace here, or would trace a cross build's emulator";
  ProcessOptions options;
  options.directory = board.root();
  std::vector<std::string> command{"sh", "-c", "exec \"$@\" 9>&2 <&- >&- 2>&-", "sh"};
  for (const std::string& word : underStrace({"-o", "/dev/fd/9", "-e", "trace=openat,fcntl"})) command.push_back(word);
  command.insert(command.end(), {programPath().string(), "board.cfg"});
  ProcessResult result = runProcess(command, options);

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::regex opened("^openat\\([^\"]*\"([^\"]*)\".*\\) += ([0-9]+)$");
  std::istringstream lines(result.err);
  int opens = 0;
  bool inMain = false;  // the dynamic loader of a sanitized build opens its libraries before main
  for (std::string line; std::getline(lines, line);) {
    inMain = inMain || line.starts_with("fcntl(0, F_GETFD") || line.starts_with("rt_sigaction(SIGINT");
    std::smatch match;
    if (!inMain || !std::regex_match(line, match, opened)) continue;
    ++opens;
    if (std::stoi(match[2]) <= 2) {
      EXPECT_EQ(match[1], "/dev/null") << line;
    }
  }
  EXPECT_GT(opens, 5) << result.err;
  EXPECT_EQ(readFile(board.colorFile()), next.color);
  EXPECT_EQ(readFile(board.plainFile()), next.plain);
  EXPECT_TRUE(board.temporaries().empty());
}

// A caller's name that holds escape sequences or other control bytes would drive every later
// caller's terminal; the bulletins carry the name without them, and letters of the board's
// code page (bytes from 80 up) unchanged.
TEST_F(HostileTest, ControlBytesInACallersNameNeverReachTheBulletins) {
  writeFile(board.callerLog(),
            logPreamble() + boardEntry("J\x8eRG\x99N", "07:14") + boardEntry("EVIL\x1b[2J\x1b[H\x07\x7fGUY", "21:05"));

  ProcessResult result = board.run();

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  BulletinPair expected = boardBulletins(
      {"EVIL[2J[HGUY called last night at 9:05 p.m.", "J\x8eRG\x99N called yesterday morning at 7:14 a.m."});
  EXPECT_EQ(readFile(board.colorFile()), expected.color);
  EXPECT_EQ(readFile(board.plainFile()), expected.plain);
}

// Root replacing the bulletins of the board's account gives the new files that account, so that
// the account's own later runs may still replace them.
TEST_F(HostileTest, RootKeepsTheOwnerOfTheBulletinsItReplaces) {
  std::optional<std::vector<std::string>> asNobody = board.commandAsNobody();
  if (!asNobody) GTEST_SKIP() << "needs root and setpriv (util-linux) to run as nobody";
  for (const fs::path& path : {board.outDirectory(), board.colorFile(), board.plainFile()}) {
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
  }
  fs::permissions(board.plainFile(), fs::perms(0640));

  ProcessResult byRoot = board.run();
  ASSERT_EQ(byRoot.exitStatus, 0) << byRoot.err;
  for (const fs::path& path : {board.colorFile(), board.plainFile()}) {
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody) << path;
    EXPECT_EQ(info.st_gid, kNobody) << path;
  }
  EXPECT_EQ(fs::status(board.plainFile()).permissions(), fs::perms(0640));

  writeFile(board.callerLog(), logPreamble() + boardEntry("DAVE OKONKWO", "00:10"));
  ProcessOptions options;
  options.directory = board.root();
  ProcessResult byTheAccount = runProcess(*asNobody, options);
  EXPECT_EQ(byTheAccount.exitStatus, 0) << byTheAccount.out;
  EXPECT_EQ(readFile(board.plainFile()), boardBulletins({"DAVE OKONKWO called yesterday morning at 0:10 a.m."}).plain);
}

}  // namespace
}  // namespace quillmar::integration
