// SPDX-License-Identifier: ISC
// shared_board_test.cpp -- boards that several accounts, process namespaces and mounts write at once
// Boards as they are shared: the board's account and the sysop's (or root) write the same
// bulletin directory, two accounts of one group do, another user plants files in a shared
// directory, runs start in process namespaces of their own, the board lives on a network file
// system. Two boards write the same bulletins from two logs, so that a pair made of one run's
// ".clr" and another's ".bbs" shows; overlapping runs are made to overlap for sure by holding
// one of them between its two renames. These tests need root, to act as the other accounts.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"

namespace quillmar::integration {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kBoardAccount = 65534;  // nobody, whose board it is
constexpr uid_t kFirstMember = 4301;    // two accounts of one group
constexpr uid_t kSecondMember = 4302;
constexpr gid_t kTheirGroup = 4300;
constexpr uid_t kOther = 4242;  // a local user with no part in the board

// Where a run is held, as strace injects it: after its first rename, before its second.
const std::string kBetweenTheRenames = "renameat:delay_exit=500000:when=1";

// The owner and group as the program's messages name them.
std::string ownerName(uid_t user, gid_t group) {
  const passwd* account = getpwuid(user);
  const struct group* entry = getgrgid(group);
  return (account != nullptr ? std::string(account->pw_name) : std::to_string(user)) + ":" +
         (entry != nullptr ? std::string(entry->gr_name) : std::to_string(group)) + " (" + std::to_string(user) + ":" +
         std::to_string(group) + ")";
}

void own(const fs::path& path, uid_t user, gid_t group) { ASSERT_EQ(lchown(path.c_str(), user, group), 0) << path; }

// Which of the two boards' runs wrote a pair.
enum class PairFrom { first, second, mixed, torn };

const char* describe(PairFrom from) {
  switch (from) {
    case PairFrom::first: return "the first board's";
    case PairFrom::second: return "the second board's";
    case PairFrom::mixed: return "a mixed pair";
    case PairFrom::torn: return "a torn or foreign bulletin";
  }
  return "";
}

class SharedBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || !onPath("setpriv")) GTEST_SKIP() << "acting as the board's accounts needs root and setpriv";
    if (emulated()) GTEST_SKIP() << "strace would trace the emulator of a cross build, not the program";
    if (!straceWorks()) GTEST_SKIP() << "strace is missing or may not trace here";
    writeFile(board.callerLog(), logPreamble() + boardEntry("TED NAKAMURA", "07:14"));
    fs::create_directory(board.root() / "other");
    writeFile(board.root() / "other" / "callers.log", logPreamble() + boardEntry("ZEKE MORROW", "21:05"));
    writeFile(board.root() / "other.cfg", std::string("out/NEWS\r\nother\r\n") + TempBoard::kBoardName + "\r\ncls\r\n");
    first = boardBulletins({"TED NAKAMURA called yesterday morning at 7:14 a.m."});
    second = boardBulletins({"ZEKE MORROW called last night at 9:05 p.m."});
    // Every account reaches the board and its logs; the bulletin directory is set per case.
    fs::permissions(board.root(), fs::perms(0755));
    for (const fs::path& log : {board.callerLog(), board.root() / "other" / "callers.log"}) {
      fs::permissions(log, fs::perms(0644));
    }
    fs::remove_all(board.outDirectory());
    fs::create_directory(board.outDirectory());
  }

  // The command that runs the board of the configuration as the account; with a delay (an
  // injection of strace's), the run is held half a second at that point of its commit, under
  // its lock.
  std::vector<std::string> runAs(uid_t user, gid_t group, const std::string& config,
                                 const std::string& delay = {}) const {
    std::vector<std::string> prefix;
    if (!delay.empty()) prefix = underStrace({"-f", "-o", "/dev/null", "-e", "inject=" + delay});
    std::optional<std::vector<std::string>> words = board.commandAs(user, group, prefix, config);
    if (!words) ADD_FAILURE() << "uid " << user << " cannot reach the board";
    return words.value_or(std::vector<std::string>{"false"});
  }

  // Runs slow and, a fifth of a second later, fast; answers both results once both ended.
  std::pair<ProcessResult, ProcessResult> overlap(const std::vector<std::string>& slow,
                                                  const std::vector<std::string>& fast) const {
    ProcessOptions options;
    options.directory = board.root();
    ProcessResult slowResult;
    std::thread slowRun([&] { slowResult = runProcess(slow, options); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ProcessResult fastResult = runProcess(fast, options);
    slowRun.join();
    return {slowResult, fastResult};
  }

  ProcessResult runAlone(const std::vector<std::string>& words) const {
    ProcessOptions options;
    options.directory = board.root();
    return runProcess(words, options);
  }

  PairFrom pairFrom() const {
    const std::string color = readFile(board.colorFile());
    const std::string plain = readFile(board.plainFile());
    const bool colorFirst = color == first.color;
    const bool plainFirst = plain == first.plain;
    if ((!colorFirst && color != second.color) || (!plainFirst && plain != second.plain)) return PairFrom::torn;
    if (colorFirst != plainFirst) return PairFrom::mixed;
    return colorFirst ? PairFrom::first : PairFrom::second;
  }

  TempBoard board;
  BulletinPair first;
  BulletinPair second;
};

// Two overlapping runs of two accounts that both write the bulletins are serialized by the
// commit lock, whichever account made the lock file and the bulletins: the run that came
// second waits for the first and writes the pair, and neither fails. (a) root ran first on a
// fresh board of the board's account; (b) two accounts of one group share a board.
TEST_F(SharedBoardTest, OverlappingRunsOfTheBoardsWritersAreSerialized) {
  struct Case {
    const char* what;
    uid_t directoryOwner;
    gid_t directoryGroup;
    fs::perms directoryMode;
    mode_t umask;
    uid_t firstUser;
    gid_t firstGroup;
    uid_t secondUser;
    gid_t secondGroup;
  };
  const std::vector<Case> cases{
      {"root first, then the board's account", kBoardAccount, kBoardAccount, fs::perms(0755), 022, 0, 0, kBoardAccount,
       kBoardAccount},
      {"the board's account first, then root", kBoardAccount, kBoardAccount, fs::perms(0755), 022, kBoardAccount,
       kBoardAccount, 0, 0},
      {"two accounts of one group", 0, kTheirGroup, fs::perms(02775), 002, kFirstMember, kTheirGroup, kSecondMember,
       kTheirGroup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(board.outDirectory());
    fs::create_directory(board.outDirectory());
    own(board.outDirectory(), c.directoryOwner, c.directoryGroup);
    fs::permissions(board.outDirectory(), c.directoryMode);
    const mode_t previous = umask(c.umask);
    ProcessResult fresh = runAlone(runAs(c.firstUser, c.firstGroup, "board.cfg"));
    EXPECT_EQ(fresh.exitStatus, 0) << fresh.err;
    for (bool slowFirst : {true, false}) {
      SCOPED_TRACE(slowFirst ? "the first account's run held" : "the second account's run held");
      const uid_t slowUser = slowFirst ? c.firstUser : c.secondUser;
      const gid_t slowGroup = slowFirst ? c.firstGroup : c.secondGroup;
      const uid_t fastUser = slowFirst ? c.secondUser : c.firstUser;
      const gid_t fastGroup = slowFirst ? c.secondGroup : c.firstGroup;
      auto [slow, fast] =
          overlap(runAs(slowUser, slowGroup, "board.cfg", kBetweenTheRenames), runAs(fastUser, fastGroup, "other.cfg"));
      EXPECT_EQ(slow.exitStatus, 0) << slow.err;
      EXPECT_EQ(fast.exitStatus, 0) << fast.err;
      EXPECT_EQ(slow.err, "");
      EXPECT_EQ(fast.err, "");
      EXPECT_GE(fast.seconds, 0.2) << "the second run waited for the first one's commit";
      EXPECT_EQ(pairFrom(), PairFrom::second) << describe(pairFrom());
      EXPECT_TRUE(board.temporaries().empty()) << board.temporaries().front();
    }
    umask(previous);
  }
}

// A lock file that another member's run has just made is that run's alone until, a moment
// later, it gives the file the group's bits: a run that comes then waits for them rather than
// take the lock file for one that cannot be used.
TEST_F(SharedBoardTest, ALockFileJustMadeByAnotherMemberIsWaitedFor) {
  own(board.outDirectory(), 0, kTheirGroup);
  fs::permissions(board.outDirectory(), fs::perms(02775));
  const fs::path lock = board.outDirectory() / ".quillmar.lock";
  writeFile(lock, "");
  own(lock, kFirstMember, kTheirGroup);
  fs::permissions(lock, fs::perms(0200));  // as its maker's open made it
  ProcessOptions options;
  options.directory = board.root();
  ProcessResult second;
  std::thread secondRun([&] { second = runProcess(runAs(kSecondMember, kTheirGroup, "board.cfg"), options); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  fs::permissions(lock, fs::perms(0220));  // as its maker gives it the group's
  secondRun.join();
  EXPECT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(pairFrom(), PairFrom::first) << describe(pairFrom());
}

// Where the directory refuses new files and the bulletins are rewritten in place, two runs take
// the same commit lock as ever, while a reader that holds read locks on both bulletins holds
// up neither: the second run waits for the first, and no bulletin is left cut.
TEST_F(SharedBoardTest, OverlappingRewritesInPlaceWithAReaderAreSerialized) {
  own(board.outDirectory(), 0, 0);
  ASSERT_EQ(board.run().exitStatus, 0);
  for (const fs::path& bulletin : {board.colorFile(), board.plainFile()}) {
    own(bulletin, kBoardAccount, kBoardAccount);
    fs::permissions(bulletin, fs::perms(0644));
  }
  board.shareLockFile();
  fs::permissions(board.outDirectory(), fs::perms(0555));
  LockHolder colorReader(board.colorFile(), LockHolder::Kind::fcntlRead);
  LockHolder plainReader(board.plainFile(), LockHolder::Kind::fcntlRead);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Held after the first bulletin's new contents are written, before its end is set.
    auto [held, quick] =
        overlap(runAs(kBoardAccount, kBoardAccount, "board.cfg", "ftruncate:delay_enter=500000:when=1"),
                runAs(kBoardAccount, kBoardAccount, "other.cfg"));
    EXPECT_EQ(held.exitStatus, 0) << held.err;
    EXPECT_EQ(quick.exitStatus, 0) << quick.err;
    EXPECT_EQ(pairFrom(), PairFrom::second) << describe(pairFrom());
  }
  fs::permissions(board.outDirectory(), fs::perms(0755));
}

// What another user plants as the lock file in a sticky directory, where anyone may make a
// file but only its owner remove it, is never taken for the lock nor passed over: the run
// stops before it changes anything, naming the lock file and why.
TEST_F(SharedBoardTest, ALockFileThatCannotBeTheBoardsIsRefusedByName) {
  own(board.outDirectory(), 0, 0);
  fs::permissions(board.outDirectory(), fs::perms(01777));
  ProcessResult made = runAlone(runAs(kBoardAccount, kBoardAccount, "board.cfg"));
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const fs::path lock = board.outDirectory() / ".quillmar.lock";
  const fs::path elsewhere = board.root() / "elsewhere";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string reason;
  };
  const std::string theOther = ownerName(kOther, kOther);
  const std::vector<Case> cases{
      {"another user's file that anyone may write",
       [&] {
         writeFile(lock, "");
         own(lock, kOther, kOther);
         fs::permissions(lock, fs::perms(0222));
       },
       "it belongs to " + theOther + ", who may not replace the bulletins in this sticky directory"},
      {"another user's file that only they may write",
       [&] {
         writeFile(lock, "");
         own(lock, kOther, kOther);
         fs::permissions(lock, fs::perms(0200));
       },
       "Permission denied: every user who writes the bulletins must be able to open it for writing"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); },
       "it is a FIFO, socket or device, not a regular file"},
      {"a directory", [&] { fs::create_directory(lock); }, "it is a directory, not a regular file"},
      {"a symbolic link to a file", [&] { fs::create_symlink("NEWS.bbs", lock); },
       "it is a symbolic link, not a regular file"},
      {"a symbolic link to a directory", [&] { fs::create_symlink("/tmp", lock); },
       "it is a symbolic link, not a regular file"},
      {"a hard link to the board's own file",
       [&] {
         writeFile(elsewhere, "");
         own(elsewhere, kBoardAccount, kBoardAccount);
         fs::permissions(elsewhere, fs::perms(0222));
         fs::create_hard_link(elsewhere, lock);
       },
       "more than one hard link leads to it"},
      {"a socket",
       [&] {
         int listening = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::string path = lock.string();
         ASSERT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, path.size());
         ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         close(listening);
       },
       "it is a FIFO, socket or device, not a regular file"},
      {"a link to a device", [&] { fs::create_symlink("/dev/null", lock); },
       "it is a symbolic link, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(lock);
    fs::remove(elsewhere);
    c.plant();
    const PairFrom before = pairFrom();
    ProcessResult result = runAlone(runAs(kBoardAccount, kBoardAccount, "other.cfg"));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err,
              "quillmar: " + board.absolute("out/.quillmar.lock") + ": cannot commit: " + c.reason + " (error 75)\n");
    EXPECT_EQ(pairFrom(), before) << "nothing changed";
    EXPECT_TRUE(board.temporaries().empty()) << board.temporaries().front();
  }
  fs::remove_all(lock);
}

// Runs in process namespaces of their own (two containers with the board directory bound into
// both) number their processes each from 1: the process number in a new file's name says
// nothing to the other, and a run waiting for the lock keeps its new files however the run
// that holds the lock before it sweeps.
TEST_F(SharedBoardTest, RunsInProcessNamespacesOfTheirOwnLeaveEachOthersFilesAlone) {
  if (!onPath("unshare") || runProcess({"unshare", "--pid", "--fork", "--mount-proc", "true"}).exitStatus != 0) {
    GTEST_SKIP() << "no process namespace can be made here (unshare, util-linux)";
  }
  ASSERT_EQ(board.run().exitStatus, 0);
  // In each container a shell starts the run, as a container's entry point would: as process 2
  // in one, and as process 3 in the other, where process 2 has come and gone.
  auto inContainer = [&](const std::string& config, bool second) {
    const std::string run = programShellCommand() + " " + config;
    return std::vector<std::string>{"unshare",
                                    "--pid",
                                    "--fork",
                                    "--mount-proc",
                                    "sh",
                                    "-c",
                                    std::string(second ? "true & wait; " : "") + run + "; exit $?"};
  };
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    std::optional<LockHolder> otherRun;
    otherRun.emplace(board.outDirectory() / ".quillmar.lock", LockHolder::Kind::flock);
    ProcessOptions options;
    options.directory = board.root();
    ProcessResult results[2];
    std::thread runs[2];
    for (int which = 0; which < 2; ++which) {
      runs[which] = std::thread([&, which] {
        results[which] = runProcess(inContainer(which == 0 ? "board.cfg" : "other.cfg", which == 1), options);
      });
    }
    // Both made their new files and wait for the lock; a third run lets it go.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    otherRun.reset();
    for (std::thread& run : runs) run.join();
    for (const ProcessResult& result : results) EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(pairFrom(), PairFrom::mixed);
    EXPECT_NE(pairFrom(), PairFrom::torn);
    EXPECT_TRUE(board.temporaries().empty()) << board.temporaries().front();
  }
}

// The board software's own log, written by its account under another letter case, is read
// by the sysop's or root's run; another user's file of that name in a directory anyone may
// write is refused, naming it and its owner, rather than a new empty log made beside it.
TEST_F(SharedBoardTest, TheBoardsOwnLogIsReadWhoeverRuns) {
  const fs::path capitals = board.boardDirectory() / "CALLERS.LOG";
  fs::rename(board.callerLog(), capitals);
  own(board.boardDirectory(), kBoardAccount, kBoardAccount);
  own(capitals, kBoardAccount, kBoardAccount);
  ProcessResult byRoot = board.run();
  EXPECT_EQ(byRoot.exitStatus, 0) << byRoot.err;
  EXPECT_EQ(pairFrom(), PairFrom::first) << "the board's own entries";
  EXPECT_FALSE(fs::exists(board.callerLog())) << "no new log beside the board's";

  fs::permissions(board.boardDirectory(), fs::perms(01777));
  own(capitals, kOther, kOther);
  ProcessResult planted = board.run();
  EXPECT_EQ(planted.exitStatus, 1);
  EXPECT_EQ(planted.err,
            "quillmar: " + board.absolute("board/callers.log") +
                ": cannot open for reading: it does not exist under this name, and a new one is not made beside "
                "another file's; " +
                board.absolute("board/CALLERS.LOG") + " belongs to " + ownerName(kOther, kOther) +
                ", neither this user, root nor the directory's owner, and is not taken for it (error 75)\n");
  EXPECT_FALSE(fs::exists(board.callerLog()));
}

// Where root may not give the new bulletins their owner (NFS with root squashed, a user
// namespace), the run says so, naming each bulletin and both owners.
TEST_F(SharedBoardTest, ARefusedChangeOfOwnerIsSaid) {
  own(board.outDirectory(), kBoardAccount, kBoardAccount);
  ASSERT_EQ(runAlone(runAs(kBoardAccount, kBoardAccount, "board.cfg")).exitStatus, 0);
  for (const char* refusal : {"EPERM", "EINVAL"}) {
    SCOPED_TRACE(refusal);
    std::vector<std::string> words =
        underStrace({"-f", "-o", "/dev/null", "-e", std::string("inject=fchown:error=") + refusal});
    for (const std::string& word : programCommand()) words.push_back(word);
    words.push_back("other.cfg");
    ProcessResult result = runAlone(words);
    EXPECT_EQ(result.exitStatus, 0);
    const std::string reason = std::string(refusal) == "EPERM" ? "Operation not permitted" : "Invalid argument";
    std::string expected;
    for (const char* bulletin : {"out/NEWS.clr", "out/NEWS.bbs"}) {
      expected += "quillmar: " + board.absolute(bulletin) +
                  ": the new bulletin could not be given the owner of the one it replaces: " + reason +
                  "; it belongs to " + ownerName(0, 0) + ", not to " + ownerName(kBoardAccount, kBoardAccount) + "\n";
    }
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(pairFrom(), PairFrom::second);
    for (const char* bulletin : {"out/NEWS.clr", "out/NEWS.bbs"})
      own(board.root() / bulletin, kBoardAccount, kBoardAccount);
  }
}

// The guarantees of the commit hold on every local file system tried, each mounted over the
// bulletin directory in a mount namespace of the test's own: the pair is replaced whole, two
// overlapping runs are serialized, and nothing is left behind.
TEST_F(SharedBoardTest, TheCommitHoldsOnEveryLocalFileSystemTried) {
  if (!onPath("unshare") || runProcess({"unshare", "-m", "true"}).exitStatus != 0) {
    GTEST_SKIP() << "no mount namespace can be made here (unshare -m, mount rights)";
  }
  const std::string quillmar = programShellCommand();
  std::string held;
  for (const std::string& word : underStrace({"-f", "-o", "/dev/null", "-e", "inject=" + kBetweenTheRenames}))
    held += word + " ";
  held += quillmar + " board.cfg >/dev/null 2>slow.err";
  struct Case {
    const char* name;
    std::string mount;  // what mounts the file system over out/
    bool needs;         // whether its tools are here
  };
  const std::vector<Case> cases{
      {"tmpfs", "mount -t tmpfs tmpfs out", true},
      {"overlay over tmpfs",
       "mkdir -p layers && mount -t tmpfs tmpfs layers && mkdir layers/lower layers/upper layers/work && "
       "mount -t overlay overlay -o lowerdir=layers/lower,upperdir=layers/upper,workdir=layers/work out",
       true},
      {"xfs", "truncate -s 300M xfs.img && mkfs.xfs -q xfs.img && mount -o loop xfs.img out", onPath("mkfs.xfs")},
  };
  writeFile(board.root() / "expected.clr", second.color);
  writeFile(board.root() / "expected.bbs", second.plain);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.needs) {
      std::cout << "[ SKIPPED  ] " << c.name << ": its tools are not installed\n";
      continue;
    }
    // The runs' statuses are kept in files, so that a failed run is reported with its messages
    // rather than ending the script.
    const std::string script =
        "set -e; " + c.mount + "; " + quillmar + " board.cfg >/dev/null; (set +e; " + held +
        "; echo $? > slow.status) & sleep 0.2; " + quillmar +
        " other.cfg >/dev/null 2>fast.err && echo 0 > fast.status || echo $? > fast.status; wait; " +
        "cmp out/NEWS.clr expected.clr; cmp out/NEWS.bbs expected.bbs; ls -A out > names";
    ProcessOptions options;
    options.directory = board.root();
    ProcessResult result = runProcess({"unshare", "-m", "sh", "-c", script}, options);
    if (result.exitStatus != 0 && result.err.find("mount") != std::string::npos &&
        !fs::exists(board.root() / "slow.status")) {
      std::cout << "[ SKIPPED  ] " << c.name << ": cannot be mounted here: " << result.err;
      continue;
    }
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(readFile(board.root() / "slow.status"), "0\n") << readFile(board.root() / "slow.err");
    EXPECT_EQ(readFile(board.root() / "fast.status"), "0\n") << readFile(board.root() / "fast.err");
    EXPECT_EQ(readFile(board.root() / "names"), ".quillmar.lock\nNEWS.bbs\nNEWS.clr\n");
    for (const char* left : {"slow.status", "fast.status", "names", "xfs.img"}) fs::remove(board.root() / left);
  }
}

// A board on a network file system mounted here through FUSE: sshfs, to an sshd of the test's
// own on the loopback. The runs on one mount write the pair as on a local disk, and two of them
// that overlap are serialized; sshfs keeps its locks on this machine, so that runs on other
// machines would not be (the README says so).
class NetworkFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting through FUSE needs root";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse here (a container without FUSE)";
    if (!fs::exists("/usr/sbin/sshd") || !onPath("sshfs") || !onPath("ssh-keygen")) {
      GTEST_SKIP() << "sshd or sshfs is not installed (apt-get install openssh-server sshfs)";
    }
    if (emulated()) GTEST_SKIP() << "the strace that holds a run would trace the emulator of a cross build";
    if (!straceWorks()) GTEST_SKIP() << "strace is missing or may not trace here";
    work = board.root() / "network";
    fs::create_directories(work / "export");
    fs::create_directories(work / "mount");
    for (const char* key : {"host_key", "client_key"}) {
      ASSERT_EQ(runProcess({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (work / key).string()}).exitStatus, 0);
    }
    const int port = 20000 + static_cast<int>(getpid() % 20000);
    writeFile(work / "sshd_config", "ListenAddress 127.0.0.1\nPort " + std::to_string(port) + "\nHostKey " +
                                        (work / "host_key").string() + "\nAuthorizedKeysFile " +
                                        (work / "client_key.pub").string() +
                                        "\nPermitRootLogin yes\nPasswordAuthentication no\n"
                                        "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\nPidFile " +
                                        (work / "sshd.pid").string() + "\nSubsystem sftp internal-sftp\n");
    fs::create_directories("/run/sshd");
    ProcessResult server =
        runProcess({"/usr/sbin/sshd", "-f", (work / "sshd_config").string(), "-E", (work / "sshd.log").string()});
    ASSERT_EQ(server.exitStatus, 0) << server.err;
    ProcessResult mounted;
    for (int attempt = 0; attempt < 20; ++attempt) {
      mounted = runProcess({"sshfs", "-p", std::to_string(port), "-o",
                            "IdentityFile=" + (work / "client_key").string() +
                                ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes",
                            "root@127.0.0.1:" + (work / "export").string(), (work / "mount").string()});
      if (mounted.exitStatus == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server is still starting
    }
    ASSERT_EQ(mounted.exitStatus, 0) << mounted.err << readFile(work / "sshd.log");
    isMounted = true;
    fs::path root = work / "mount";
    fs::create_directories(root / "board");
    fs::create_directories(root / "out");
    writeFile(root / "board" / "callers.log", logPreamble() + boardEntry("TED NAKAMURA", "07:14"));
    fs::create_directories(root / "other");
    writeFile(root / "other" / "callers.log", logPreamble() + boardEntry("ZEKE MORROW", "21:05"));
    for (const char* name : {"board", "other"}) {
      writeFile(root / (std::string(name) + ".cfg"),
                std::string("out/NEWS\r\n") + name + "\r\n" + TempBoard::kBoardName + "\r\ncls\r\n");
    }
  }

  void TearDown() override {
    if (isMounted) {
      runProcess({onPath("fusermount3") ? "fusermount3" : "fusermount", "-u", (work / "mount").string()});
    }
    if (fs::exists(work / "sshd.pid")) {
      runProcess({"sh", "-c", "kill $(cat '" + (work / "sshd.pid").string() + "')"});
    }
  }

  ProcessResult runOnTheMount(const std::string& config, const std::vector<std::string>& prefix = {}) const {
    std::vector<std::string> words = prefix;
    for (const std::string& word : programCommand()) words.push_back(word);
    words.push_back(config);
    ProcessOptions options;
    options.directory = work / "mount";
    return runProcess(words, options);
  }

  std::vector<std::string> leftOver() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(work / "mount" / "out")) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(".") && name != ".quillmar.lock") names.push_back(name);
    }
    return names;
  }

  TempBoard board;
  fs::path work;
  bool isMounted = false;
};

TEST_F(NetworkFileSystemTest, RunsOnAnSshfsMountWriteThePairAndAreSerialized) {
  const BulletinPair first = boardBulletins({"TED NAKAMURA called yesterday morning at 7:14 a.m."});
  const BulletinPair second = boardBulletins({"ZEKE MORROW called last night at 9:05 p.m."});
  const fs::path out = work / "mount" / "out";
  for (int run = 0; run < 2; ++run) {
    ProcessResult result = runOnTheMount("board.cfg");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(out / "NEWS.clr"), first.color);
    EXPECT_EQ(readFile(out / "NEWS.bbs"), first.plain);
  }
  ProcessResult held;
  std::thread slow([&] {
    held = runOnTheMount("board.cfg", underStrace({"-f", "-o", "/dev/null", "-e", "inject=" + kBetweenTheRenames}));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ProcessResult quick = runOnTheMount("other.cfg");
  slow.join();
  EXPECT_EQ(held.exitStatus, 0) << held.err;
  EXPECT_EQ(quick.exitStatus, 0) << quick.err;
  EXPECT_EQ(readFile(out / "NEWS.clr"), second.color) << "the second run's pair, after the first's";
  EXPECT_EQ(readFile(out / "NEWS.bbs"), second.plain);
  EXPECT_TRUE(leftOver().empty()) << leftOver().front();
}

}  // namespace
}  // namespace quillmar::integration
