// SPDX-License-Identifier: ISC
// hostile_test.cpp -- boards as another user or a careless setup leaves them
// Boards as another user or a careless setup leaves them: links that another user placed where
// they may write, look-alike names, one bulletin under two names, closed standard streams, and
// control bytes in a caller's name. A run as root must neither write nor create anything that
// another user chose, nor read another user's look-alike configuration.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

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
  EXPECT_EQ(result.err, "quillmar: " + board.absolute("out/NEWS.bbs") +
                            ": cannot replace: a symbolic link owned by another user (error 75)\n");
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
  EXPECT_EQ(result.err, "quillmar: " + board.absolute("out/NEWS.clr") + ": cannot replace: " + board.absolute("out") +
                            " is a symbolic link owned by another user (error 75)\n");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(HostileTest, AnotherUsersDanglingLinkInPlaceOfTheLogCreatesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "placing another user's link needs root";
  fs::path wanted = board.root() / "created-by-root";
  placeLinkOfNobody(wanted, board.callerLog());

  ProcessResult result = board.run();

  EXPECT_EQ(result.exitStatus, 1) << result.err;
  EXPECT_EQ(result.out, kWorking + fatalError(75));
  EXPECT_EQ(result.err, "quillmar: " + board.absolute("board/callers.log") +
                            ": cannot open for reading: a symbolic link owned by another user (error 75)\n");
  EXPECT_FALSE(fs::exists(wanted));
  EXPECT_EQ(readFile(board.colorFile()), previous.color);
  EXPECT_EQ(readFile(board.plainFile()), previous.plain);
}

// The configuration is the file named exactly as typed, whoever owns it; only a spelling that
// names nothing is matched without case, and then another user's look-alike is no candidate
// (the refusal says it was passed over), and two of one's own are refused rather than guessed
// between.
TEST_F(HostileTest, TheConfigurationAsTypedWinsAndAnotherUsersLookAlikeIsNeverRead) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  fs::path lookAlike = board.root() / "Board.cfg";
  writeFile(lookAlike, "out/EVIL\r\nboard\r\nEvil Board\r\ncls\r\n");
  ASSERT_EQ(chown(lookAlike.c_str(), kNobody, kNobody), 0);
  ProcessOptions fromRoot;
  fromRoot.directory = board.root();

  ProcessResult result = board.run();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, normalRunOutput(3));
  EXPECT_EQ(readFile(board.colorFile()), next.color);

  fs::rename(board.config(), board.root() / "board.CFG");
  ProcessResult passedOver = runQuillmar({"BOARD.cfg"}, fromRoot);
  EXPECT_EQ(passedOver.exitStatus, 0) << passedOver.err;  // board.CFG, this user's, is the one candidate
  fs::rename(board.root() / "board.CFG", board.root() / "other.cfg");
  ProcessResult notFound = runQuillmar({"BOARD.cfg"}, fromRoot);
  EXPECT_EQ(notFound.out, kNotFound);
  EXPECT_EQ(notFound.err, "quillmar: config file \"BOARD.CFG\": " + board.absolute("BOARD.cfg") +
                              ": cannot open for reading: No such file or directory; " + board.absolute("Board.cfg") +
                              " belongs to another user and is not taken for it (error 53)\n");
  fs::rename(board.root() / "other.cfg", board.config());

  ASSERT_EQ(chown(lookAlike.c_str(), 0, 0), 0);
  ProcessResult ambiguous = runQuillmar({"BOARD.CFG"}, fromRoot);
  EXPECT_EQ(ambiguous.exitStatus, 1);
  EXPECT_EQ(ambiguous.out, fatalError(75));
  EXPECT_EQ(ambiguous.err, "quillmar: " + board.absolute("BOARD.CFG") +
                               ": cannot open for reading: BOARD.CFG matches several entries: Board.cfg, board.cfg "
                               "(error 75)\n");
  EXPECT_FALSE(fs::exists(board.outDirectory() / "EVIL.clr"));
}

// One file under both bulletin names would lose the color bulletin: refused as already open,
// naming the file as reached, or as written when a symbolic link led it to the other's name.
TEST_F(HostileTest, ABulletinThatIsTheOtherUnderASecondNameIsRefused) {
  const std::string color = board.absolute("out/NEWS.clr");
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
    const std::string named = hardLink ? board.absolute("out/NEWS.bbs") : "out/NEWS.bbs";
    EXPECT_EQ(result.err, "quillmar: " + named + ": already open on channel 2 as " + color + " (error 55)\n");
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
  for (const std::string& word : underStrace({"-o", "/dev/fd/9", "-e", "trace=openat,poll"})) command.push_back(word);
  command.insert(command.end(), {programPath().string(), "board.cfg"});
  ProcessResult result = runProcess(command, options);

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  std::regex opened("^openat\\([^\"]*\"([^\"]*)\".*\\) += ([0-9]+)$");
  std::istringstream lines(result.err);
  int opens = 0;
  bool inMain = false;  // the dynamic loader of a sanitized build opens its libraries before main
  for (std::string line; std::getline(lines, line);) {
    // The program's first own call asks after its standard streams.
    inMain = inMain || line.starts_with("poll([{fd=0,");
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

// A second local user (uid 4242) beside root and the board's account (nobody): the files the
// other user could have planted, and the runs that must neither read nor write them. The links
// are planted by the test as root, which may link any file, so that no system setting changes.
class OtherUserTest : public ::testing::Test {
 public:
  static constexpr uid_t kOther = 4242;

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    if (!onPath("setpriv")) GTEST_SKIP() << "setpriv (util-linux) is missing";
    fs::copy_file(programPath(), program);
    fs::permissions(program, fs::perms(0755));
    writeFile(victim, "precious");
  }

  fs::path at(const std::string& relative) const { return board.root() / relative; }

  // A configuration of absolute paths: the bulletin base and the board directory.
  static std::string configFor(const fs::path& base, const fs::path& boardDirectory) {
    return base.string() + "\r\n" + boardDirectory.string() + "\r\nCase Board\r\ncls\r\n";
  }

  // Makes the directories and the file, all of them given to the user.
  static void placeAs(uid_t user, const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    writeFile(file, bytes);
    ASSERT_EQ(chown(file.c_str(), user, user), 0);
  }

  ProcessResult runAs(uid_t user, const std::vector<std::string>& words, const fs::path& directory) const {
    std::vector<std::string> command;
    if (user != 0) {
      command = {"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user), "--clear-groups"};
    }
    for (const std::string& word : programCommand(program)) command.push_back(word);
    command.insert(command.end(), words.begin(), words.end());
    ProcessOptions options;
    options.directory = directory;
    return runProcess(command, options);
  }

  TempBoard board;
  fs::path program = board.root() / "quillmar";
  fs::path victim = board.root() / "important.bbs";  // a file no run may change
};

// What the issue's first two cases come to: the path as typed is the configuration, whoever
// owns it and whatever look-alike another user placed beside it or above it.
TEST_F(OtherUserTest, TheConfigurationIsThePathAsTyped) {
  struct Case {
    const char* what;
    std::function<void(OtherUserTest&)> arrange;
    std::string argument;
    std::string directory;  // where the run starts, below the board's root
    std::string bulletin;   // the bulletin the run must write, below the board's root
  };
  const fs::path evil = at("important");
  const std::vector<Case> cases{
      {"an upper-case twin beside root's configuration in a group-writable directory",
       [&](OtherUserTest& t) {
         placeAs(0, t.at("srv/bbs/lastten.cfg"), configFor(t.at("srv/bbs/NEWS"), t.at("srv/bbs")));
         fs::permissions(t.at("srv/bbs"), fs::perms(0777));
         placeAs(kOther, t.at("srv/bbs/LASTTEN.CFG"), configFor(evil, t.at("srv/bbs")));
       },
       at("srv/bbs/lastten.cfg"), "", "srv/bbs/NEWS.bbs"},
      {"an upper-case twin directory in a sticky directory",
       [&](OtherUserTest& t) {
         placeAs(0, t.at("tmp/bbs/lastten.cfg"), configFor(t.at("tmp/bbs/NEWS"), t.at("tmp/bbs")));
         fs::permissions(t.at("tmp"), fs::perms(01777));
         placeAs(kOther, t.at("tmp/BBS/LASTTEN.CFG"), configFor(evil, t.at("tmp/bbs")));
         ASSERT_EQ(chown(t.at("tmp/BBS").c_str(), kOther, kOther), 0);
       },
       at("tmp/bbs/lastten.cfg"), "", "tmp/bbs/NEWS.bbs"},
      {"the board account's own configuration, from outside",
       [&](OtherUserTest& t) {
         placeAs(kOther, t.at("srv/bbs/lastten.cfg"), configFor(t.at("srv/bbs/NEWS"), t.at("srv/bbs")));
         for (const char* path : {"srv", "srv/bbs"}) ASSERT_EQ(chown(t.at(path).c_str(), kOther, kOther), 0);
       },
       at("srv/bbs/lastten.cfg"), "", "srv/bbs/NEWS.bbs"},
      {"the board account's own configuration, from inside",
       [&](OtherUserTest& t) {
         placeAs(kOther, t.at("srv/bbs/lastten.cfg"), configFor(fs::path("NEWS"), fs::path(".")));
         for (const char* path : {"srv", "srv/bbs"}) ASSERT_EQ(chown(t.at(path).c_str(), kOther, kOther), 0);
       },
       "lastten.cfg", "srv/bbs", "srv/bbs/NEWS.bbs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    for (const char* top : {"srv", "tmp"}) fs::remove_all(at(top), ignored);
    c.arrange(*this);

    ProcessResult result = runAs(0, {c.argument}, at(c.directory));

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, normalRunOutput(0));
    EXPECT_EQ(readFile(at(c.bulletin)), expectedBulletins("Case Board", {}).plain);
    EXPECT_FALSE(fs::exists(evil.string() + ".clr")) << "the look-alike was read";
    EXPECT_EQ(readFile(victim), "precious");
  }
}

// The links of the issue's third and fourth cases: one that root owns but anyone who may write
// the directory could have given a second name, and a hard link in place of a bulletin that is
// rewritten in place. Neither is written through.
TEST_F(OtherUserTest, NoLinkAnotherUserCouldHavePlantedIsWrittenThrough) {
  struct Case {
    const char* what;
    std::function<void(OtherUserTest&)> arrange;
    uid_t runner;
    std::string err;
  };
  const std::vector<Case> cases{
      {"a hard link to a symbolic link of root's",
       [](OtherUserTest& t) {
         fs::create_symlink(t.victim, t.at("root-link"));
         ASSERT_EQ(linkat(AT_FDCWD, t.at("root-link").c_str(), AT_FDCWD, t.at("d/NEWS.bbs").c_str(), 0), 0);
       },
       0,
       "quillmar: @/NEWS.bbs: cannot replace: @/NEWS.bbs is a symbolic link with more than one hard link (error 75)\n"},
      {"a hard link in place of a bulletin rewritten in place",
       [](OtherUserTest& t) {
         for (const char* name : {"d/NEWS.clr", "d/callers.log"}) placeAs(kNobody, t.at(name), "");
         ASSERT_EQ(chown(t.victim.c_str(), kNobody, kNobody), 0);  // the account's own profile
         ASSERT_EQ(link(t.victim.c_str(), t.at("d/NEWS.bbs").c_str()), 0);
         fs::permissions(t.at("d"), fs::perms(0755));  // the account may not make files here
       },
       kNobody,
       "quillmar: @/NEWS.clr: the directory refuses new files; the bulletin is rewritten in place\n"
       "quillmar: @/NEWS.bbs: cannot replace: more than one hard link leads to the file (error 75)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(at("d"), ignored);
    fs::remove(at("root-link"), ignored);
    fs::create_directory(at("d"));
    ASSERT_EQ(chown(at("d").c_str(), kOther, kOther), 0);
    writeFile(at("lastten.cfg"), configFor(at("d/NEWS"), at("d")));
    writeFile(victim, "precious");
    c.arrange(*this);

    ProcessResult result = runAs(c.runner, {"lastten.cfg"}, board.root());

    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, kWorking + fatalError(75));
    std::string err = c.err;  // "@" stands for the bulletin directory
    for (std::size_t mark = err.find('@'); mark != std::string::npos; mark = err.find('@', mark + 1)) {
      err.replace(mark, 1, at("d").string());
    }
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(readFile(victim), "precious");
  }
}

// A user who may read the bulletin directory but write no bulletin can neither hold up nor
// fail a commit: a shared lock on the directory is no lock of the commit's, and the lock file
// cannot even be opened by that user.
TEST_F(OtherUserTest, AReaderCannotHoldUpTheCommit) {
  if (!onPath("flock")) GTEST_SKIP() << "flock (util-linux) is missing";
  ProcessResult seeding = board.run();  // makes the lock file
  ASSERT_EQ(seeding.exitStatus, 0) << seeding.err;
  const std::vector<std::string> asOther{"setpriv", "--reuid=4242", "--regid=4242", "--clear-groups"};
  std::vector<std::string> tryLockFile = asOther;
  tryLockFile.insert(tryLockFile.end(),
                     {"flock", "-n", "-s", (board.outDirectory() / ".quillmar.lock").string(), "true"});
  EXPECT_NE(runProcess(tryLockFile).exitStatus, 0) << "a reader opened the lock file";

  std::promise<void> held;
  std::vector<std::string> holdDirectory = asOther;
  holdDirectory.insert(holdDirectory.end(),
                       {"flock", "-s", board.outDirectory().string(), "sh", "-c", "echo held; sleep 4"});
  std::thread reader([&] {
    ProcessOptions options;
    bool told = false;
    options.onOutput = [&](const std::string& out) {
      if (!told && out.find("held") != std::string::npos) {
        told = true;
        held.set_value();
      }
    };
    runProcess(holdDirectory, options);
  });
  ASSERT_EQ(held.get_future().wait_for(std::chrono::seconds(3)), std::future_status::ready);

  ProcessResult result = board.run();
  reader.join();

  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.out, normalRunOutput(0));
  EXPECT_LT(result.seconds, 2.0);
}

}  // namespace
}  // namespace quillmar::integration
