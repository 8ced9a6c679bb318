// SPDX-License-Identifier: ISC
// run_test.cpp -- whole runs on a board in memory
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fakes.h"

namespace quillmar::testing {
namespace {

// A board whose bulletins go to out/NEWS and whose log lies in bbs.
void addBoard(Board& board, const std::string& log) {
  // The first item is the path that both bulletins share without ".clr" or ".bbs", the second the
  // directory of callers.log, and the third the board's name in the heading. The file is stored in
  // capitals because a run raises its command line to capitals before it opens the path.
  board.files.addFile("BOARD.CFG", configText({"out/NEWS", "bbs", "Main Board", "cls"}));
  // The bulletin directory has to be there before the run, since a run does not make it: a missing
  // one ends with error 76. The log's directory needs no such line, because adding a file also
  // enters its parent.
  board.files.addDirectory("out");
  board.files.addFile("bbs/callers.log", log);
}

// The dashes in front hold no entry, so this log gives exactly one, and a run over it shows the
// single count 1.
const std::string kOneEntryLog = std::string(200, '-') + logEntry("JOHN DOE", "14:35", "12-21-93");

// Only leading spaces are dropped; inner and trailing blanks stay, and a tab is no blank here. The
// text ends at the first CR or NUL, and nothing but a to z is raised to capitals.
TEST(CommandArgumentTest, TakesTheCommandLineAsOnePath) {
  struct Case {
    std::string commandLine;
    std::string argument;
  };
  // The characters next to the letter ranges (@ and [ around A to Z, the backquote and { around a
  // to z) show that the folding stops at its exact bounds, and the bytes from 80 up show that it
  // is ASCII only. The case with a NUL passes its length, 10, because a string made from the bare
  // literal would end at the NUL and never hold the bytes after it.
  const std::vector<Case> cases{
      {"board.cfg", "BOARD.CFG"},
      {"  board.cfg", "BOARD.CFG"},
      {"board.cfg  ", "BOARD.CFG  "},
      {"\tboard.cfg", "\tBOARD.CFG"},
      {"my board.cfg", "MY BOARD.CFG"},
      {"a\tb  c", "A\tB  C"},
      {"az`{@[AZ09", "AZ`{@[AZ09"},
      {"caf\xe9\xff\x80z", "CAF\xe9\xff\x80Z"},
      {"board.cfg\rjunk", "BOARD.CFG"},
      {std::string("board\0.cfg", 10), "BOARD"},
      {"  \rboard.cfg", ""},
      {"   ", ""},
      {"", ""},
  };
  // The quotes around the command line make leading and trailing blanks visible in a failure
  // message.
  for (const Case& c : cases) EXPECT_EQ(commandArgument(c.commandLine), c.argument) << '"' << c.commandLine << '"';
}

// The host joins the program's words into this one command line (tests/platform).
TEST(CommandArgumentTest, SeveralWordsAreJoinedIntoOneCommandLine) {
  EXPECT_EQ(commandArgument("my board.cfg"), "MY BOARD.CFG");

  // The same words now go through a whole run. The board is built by hand because addBoard stores
  // its configuration as BOARD.CFG, while this run has to open a name with a space in it.
  Board board;
  board.files.addFile("MY BOARD.CFG", configText({"out/NEWS", "bbs", "Main Board", "cls"}));
  board.files.addDirectory("out");
  board.files.addFile("bbs/callers.log", kOneEntryLog);
  EXPECT_EQ(board.run("my board.cfg"), kSuccessStatus);
}

// The log holds its entries oldest first and the bulletins list them newest first. Three entries
// leave seven of the ten places, which are filled with the filler line.
TEST(RunTest, ANormalRunWritesBothBulletinsAndTheStatusLines) {
  Board board;
  addBoard(board, std::string(200, '-') + logEntry("TED NAKAMURA", "07:14", "12-20-93") +
                      logEntry("MARY ANN", "21:05", "12-20-93") + logEntry("JOHN DOE", "14:35", "12-21-93"));
  // Bulletins with other contents stand there beforehand, so the comparisons below prove a
  // replacement and not just a creation.
  board.files.addFile("out/NEWS.clr", "last run's color bulletin");
  board.files.addFile("out/NEWS.bbs", "last run's plain bulletin");
  // A copy taken before the run, so that the comparison after it shows that the run only reads an
  // existing log.
  const std::optional<std::string> log = board.files.contents("bbs/callers.log");

  EXPECT_EQ(board.run("board.cfg"), kSuccessStatus);
  EXPECT_EQ(board.screen.stream, kWorking + " 1  2  3 " + kClosing);
  EXPECT_TRUE(board.diagnostics.lines.empty()) << "a normal run has nothing to report";
  // The foreground color moves on by one with each line and returns to 31 after 37: the heading
  // has 31, the first six places 32 to 37, and the last four 31 to 34.
  EXPECT_EQ(*board.files.contents("out/NEWS.clr"),
            "\r\n"
            "\r\n"
            "\x1b[40m\x1b[2J\x02\r\n"
            "\x1b[1;31;40m   The last ten callers of Main Board were:\r\n"
            "\r\n"
            "\x1b[1;32;40m JOHN DOE called this afternoon at 2:35 p.m.\r\n"
            "\x1b[1;33;40m MARY ANN called last night at 9:05 p.m.\r\n"
            "\x1b[1;34;40m TED NAKAMURA called yesterday morning at 7:14 a.m.\r\n"
            "\x1b[1;35;40m  Not enough info since user maintenance\r\n"
            "\x1b[1;36;40m  Not enough info since user maintenance\r\n"
            "\x1b[1;37;40m  Not enough info since user maintenance\r\n"
            "\x1b[1;31;40m  Not enough info since user maintenance\r\n"
            "\x1b[1;32;40m  Not enough info since user maintenance\r\n"
            "\x1b[1;33;40m  Not enough info since user maintenance\r\n"
            "\x1b[1;34;40m  Not enough info since user maintenance\r\n"
            "\r\n"
            "\x05\x10\x1b[40m\x1b[2J\r\n");
  // This has the same lines as the color bulletin, without the color sequences. Where that one
  // sets the background and clears the screen with two escape sequences, this one has the single
  // byte 0C.
  EXPECT_EQ(*board.files.contents("out/NEWS.bbs"),
            "\r\n"
            "\r\n"
            "\x0c\x02\r\n"
            "   The last ten callers of Main Board were:\r\n"
            "\r\n"
            " JOHN DOE called this afternoon at 2:35 p.m.\r\n"
            " MARY ANN called last night at 9:05 p.m.\r\n"
            " TED NAKAMURA called yesterday morning at 7:14 a.m.\r\n"
            "  Not enough info since user maintenance\r\n"
            "  Not enough info since user maintenance\r\n"
            "  Not enough info since user maintenance\r\n"
            "  Not enough info since user maintenance\r\n"
            "  Not enough info since user maintenance\r\n"
            "  Not enough info since user maintenance\r\n"
            "  Not enough info since user maintenance\r\n"
            "\r\n"
            "\x05\x10\x0c\r\n");
  EXPECT_EQ(board.files.contents("bbs/callers.log"), log);
  // The new bulletins took the old ones' places; nothing else was left beside them.
  EXPECT_EQ(board.files.paths(),
            (std::vector<std::string>{"BOARD.CFG", "bbs", "bbs/callers.log", "out", "out/NEWS.bbs", "out/NEWS.clr"}));
}

// Twelve entries are two more than a bulletin holds. The scan ends with the tenth, so no 11 or 12
// may show. Each count has a space on both sides, which puts two spaces between neighbors.
TEST(RunTest, TenEntriesShowTheCountsOneToTenWithoutLineEnds) {
  std::string log = std::string(200, '-');
  for (int caller = 1; caller <= 12; ++caller) log += logEntry("CALLER " + std::to_string(caller), "10:00", "12-21-93");
  Board board;
  addBoard(board, log);
  EXPECT_EQ(board.run("board.cfg"), kSuccessStatus);
  EXPECT_EQ(board.screen.stream, kWorking + " 1  2  3  4  5  6  7  8  9  10 " + kClosing);
}

TEST(RunTest, AMissingLogIsCreatedEmptyAndGivesTenFillerLines) {
  Board board;
  addBoard(board, "");
  // Only the file is taken away. Its directory has to remain, because a log in a missing directory
  // is not created but ends the run with error 76.
  board.files.remove("bbs/callers.log");
  EXPECT_EQ(board.run("board.cfg"), kSuccessStatus);
  EXPECT_EQ(board.screen.stream, kWorking + kClosing);
  // Comparing with an optional that holds an empty text tells a log that was created empty from
  // one that is still missing.
  EXPECT_EQ(board.files.contents("bbs/callers.log"), std::optional<std::string>(""));
  BulletinPair expected = expectedBulletins("Main Board", {});
  EXPECT_EQ(*board.files.contents("out/NEWS.clr"), expected.color);
  EXPECT_EQ(*board.files.contents("out/NEWS.bbs"), expected.plain);
}

// The log is the board directory followed by "\callers.log"; the backslash separates, and a
// directory written with a trailing one doubles it harmlessly.
TEST(RunTest, TheLogPathIsTheBoardDirectoryAndCallersLog) {
  // The two spellings give C:\BBS\callers.log and C:\BBS\\callers.log, and both have to reach the
  // file stored as C:/BBS/callers.log.
  for (const char* boardDirectory : {"C:\\BBS", "C:\\BBS\\"}) {
    Board board;
    // The bulletins go to the log's own directory here, so adding the log below also provides the
    // directory that they need.
    board.files.addFile("BOARD.CFG", configText({"C:\\BBS\\NEWS", boardDirectory, "My Board", "cls"}));
    board.files.addFile("C:/BBS/callers.log", kOneEntryLog);
    EXPECT_EQ(board.run("board.cfg"), kSuccessStatus) << boardDirectory;
    BulletinPair expected = expectedBulletins("My Board", {"JOHN DOE called this afternoon at 2:35 p.m."});
    EXPECT_EQ(board.files.contents("C:/BBS/NEWS.clr"), expected.color) << boardDirectory;
    EXPECT_EQ(board.files.contents("C:/BBS/NEWS.bbs"), expected.plain) << boardDirectory;
  }
}

// Every failure leaves the board's files exactly as they were: no bulletin created, replaced or
// emptied, and no temporary left beside them.
TEST(RunTest, AFailedOpenChangesNoFile) {
  struct Case {
    const char* name;
    // Changes one thing on a board that is otherwise complete, so the expected error can come only
    // from that change. The lambdas capture nothing, which lets them convert to this plain
    // function pointer.
    void (*breakBoard)(Board&);
    std::string stream;
    std::string diagnostic;
  };
  // No expected stream shows a count, although the log holds an entry: each of these failures ends
  // the run before the first entry is taken. That includes a ".bbs" file that cannot be replaced,
  // which is thus found out long before the commit.
  const std::vector<Case> cases{
      {"board directory missing",
       [](Board& board) {
         board.files.addFile("BOARD.CFG", configText({"out/NEWS", "nowhere", "Main Board", "cls"}));
       },
       kWorking + fatalError(76),
       "quillmar: nowhere/callers.log: cannot open for reading: No such file or directory (error 76)"},
      {"bulletin directory missing",
       [](Board& board) {
         board.files.addFile("BOARD.CFG", configText({"gone/NEWS", "bbs", "Main Board", "cls"}));
       },
       kWorking + fatalError(76), "quillmar: gone/NEWS.clr: cannot create: No such file or directory (error 76)"},
      {"configuration saved with a byte-order mark",
       [](Board& board) {
         // The three bytes of the mark become the start of item 1, so the run looks for a
         // directory whose name is those bytes followed by "out". That directory does not exist,
         // hence error 76 and not a complaint about the configuration's form.
         board.files.addFile("BOARD.CFG", "\xEF\xBB\xBF" + configText({"out/NEWS", "bbs", "Main Board", "cls"}));
       },
       kWorking + fatalError(76),
       "quillmar: \\xef\\xbb\\xbfout/NEWS.clr: cannot create: No such file or directory; BOARD.CFG begins with "
       "a UTF-8 byte-order mark, read as part of item 1 (error 76)"},
      {".clr is a directory", [](Board& board) { board.files.addDirectory("out/NEWS.clr"); }, kWorking + fatalError(75),
       "quillmar: out/NEWS.clr: cannot replace: Is a directory (error 75)"},
      {".bbs is read-only", [](Board& board) { board.files.entry("out/NEWS.bbs")->readOnly = true; },
       kWorking + fatalError(75), "quillmar: out/NEWS.bbs: cannot replace: Permission denied (error 75)"},
      {".bbs is a device", [](Board& board) { board.files.addDevice("out/NEWS.bbs"); }, kWorking + fatalError(68),
       "quillmar: out/NEWS.bbs: cannot replace: not a regular file (error 68)"},
  };
  for (const Case& c : cases) {
    Board board;
    addBoard(board, kOneEntryLog);
    board.files.addFile("out/NEWS.clr", "last run's color bulletin");
    board.files.addFile("out/NEWS.bbs", "last run's plain bulletin");
    // This has to follow the adding of the old bulletins, because some cases change the entry of
    // an existing one. It has to precede the snapshot, so that the damage counts as part of the
    // state that the run must leave alone.
    c.breakBoard(board);
    const auto before = snapshot(board.files);
    EXPECT_EQ(board.run("board.cfg"), kFailureStatus) << c.name;
    EXPECT_EQ(board.screen.stream, c.stream) << c.name;
    EXPECT_EQ(board.diagnostics.lines, std::vector<std::string>{c.diagnostic}) << c.name;
    EXPECT_EQ(snapshot(board.files), before) << c.name;
  }
}

// The ".clr" file is complete and closed when the ".bbs" file fails at the final close; neither
// may take the place of last run's bulletin.
TEST(RunTest, ADiskFullAtTheFinalCloseKeepsBothPreviousBulletins) {
  Board board;
  // An empty log gives ten filler lines, which fixes the sizes of both bulletins and keeps counts
  // off the screen.
  addBoard(board, "");
  board.files.addFile("out/NEWS.clr", "last run's color bulletin");
  board.files.addFile("out/NEWS.bbs", "last run's plain bulletin");
  const auto before = snapshot(board.files);
  // The capacity is shared by all files written: after the 608 bytes of the first, 92 remain for
  // the 482 of the second. A value below 608 would fail on the ".clr" file instead and miss this
  // case.
  board.files.writeCapacity = 700;  // the whole ".clr" file (608 bytes), not the ".bbs" file (482)
  EXPECT_EQ(board.run("board.cfg"), kFailureStatus);
  EXPECT_EQ(board.screen.stream, kWorking + fatalError(61));
  EXPECT_EQ(snapshot(board.files), before);
}

// Here no earlier bulletins exist, so the list of paths shows that none is created, and that the
// missing board directory is not made either.
TEST(RunTest, AMissingBoardDirectoryCreatesNoBulletin) {
  Board board;
  board.files.addFile("BOARD.CFG", configText({"out/NEWS", "nowhere", "Main Board", "cls"}));
  board.files.addDirectory("out");
  EXPECT_EQ(board.run("board.cfg"), kFailureStatus);
  EXPECT_EQ(board.files.paths(), (std::vector<std::string>{"BOARD.CFG", "out"}));
}

// None of these streams begins with kWorking, since the run ends before it shows that screen. The
// diagnostic quotes the command line as it was given, with control bytes escaped, while a path is
// quoted after the folding to capitals.
TEST(RunTest, EveryWayOutBeforeTheStatusScreenFailsWithItsMessage) {
  struct Case {
    const char* name;
    std::string commandLine;
    std::string stream;
    std::string diagnostic;
  };
  const std::vector<Case> cases{
      {"no argument", "", kMissingArgument,
       "quillmar: missing config filename (command line \"\"); usage: quillmar CONFIG-FILE"},
      {"blanks only", "   ", kMissingArgument,
       "quillmar: missing config filename (command line \"   \"); usage: quillmar CONFIG-FILE"},
      {"cut at a CR", " \rboard.cfg", kMissingArgument,
       "quillmar: missing config filename (command line \" \\rboard.cfg\"); usage: quillmar CONFIG-FILE"},
      {"a tab first", "\tboard.cfg", fatalError(64),
       "quillmar: \\tBOARD.CFG: \"\\t\" at byte 1 cannot stand in a file name (error 64)"},
      {"trailing blanks kept in the path", "board.cfg  ", kNotFound,
       "quillmar: config file \"BOARD.CFG  \": BOARD.CFG  : cannot open for reading: No such file or directory "
       "(error 53)"},
  };
  for (const Case& c : cases) {
    Board board;
    addBoard(board, kOneEntryLog);
    const auto before = snapshot(board.files);
    EXPECT_EQ(board.run(c.commandLine), kFailureStatus) << c.name;
    EXPECT_EQ(board.screen.stream, c.stream) << c.name;
    EXPECT_EQ(board.diagnostics.lines, std::vector<std::string>{c.diagnostic}) << c.name;
    EXPECT_EQ(snapshot(board.files), before) << c.name;
  }
  // With no file on the board at all the outcome is still a plain failure, and the run leaves
  // nothing behind.
  Board empty;
  EXPECT_EQ(empty.run(""), kFailureStatus);
  EXPECT_TRUE(empty.files.paths().empty());
}

// A commit that fails at any of its steps ends the run with the failure's own message, and both
// bulletins of the run before stay; one that waited in vain for another run's commit is paused
// over and made again, like the open of a held file.
TEST(RunTest, TheBulletinsAreCommittedTogetherOrNotAtAll) {
  using Operation = MemoryFileSystem::Operation;
  struct Case {
    const char* step;
    Operation operation;
    // The number of operations of this kind that succeed before the fault strikes. With replace, 0
    // fails the first replacement; 1 lets the first one through and fails the second, so a
    // bulletin already replaced has to be put back.
    int passing;
    FaultKind fault;
    std::string stream;
  };
  const BulletinPair fresh = expectedBulletins("Main Board", {"JOHN DOE called this afternoon at 2:35 p.m."});
  // Each stream shows the count 1 before the failure, because the commit comes after the entries
  // are taken. The fault at the sync strikes when both new bulletins are in place, so both have to
  // be undone.
  const std::vector<Case> cases{
      {"the first replacement", Operation::replace, 0, FaultKind::ioError, kWorking + countsOutput(1) + fatalError(57)},
      {"the second replacement", Operation::replace, 1, FaultKind::accessRefused,
       kWorking + countsOutput(1) + fatalError(75)},
      {"the sync after both", Operation::syncDirectory, 0, FaultKind::ioError,
       kWorking + countsOutput(1) + fatalError(57)},
      {"the lock, held once", Operation::lock, 0, FaultKind::lockConflict,
       kWorking + countsOutput(1) + kPausing + kClosing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    Board board;
    addBoard(board, kOneEntryLog);
    board.files.addFile("out/NEWS.clr", "last run's color bulletin");
    board.files.addFile("out/NEWS.bbs", "last run's plain bulletin");
    const auto before = snapshot(board.files);
    // The fault is armed after the board is built and the snapshot taken, so only the run's own
    // operations use up the passing count.
    board.files.failNext(c.operation, c.fault, c.passing);
    // Of the faults listed, only the lock conflict is waited out; the others have to end the run.
    bool committed = c.fault == FaultKind::lockConflict;
    EXPECT_EQ(board.run("board.cfg"), committed ? kSuccessStatus : kFailureStatus);
    EXPECT_EQ(board.screen.stream, c.stream);
    if (committed) {
      EXPECT_EQ(board.files.contents("out/NEWS.clr"), fresh.color);
      EXPECT_EQ(board.files.contents("out/NEWS.bbs"), fresh.plain);
      // One refusal costs exactly one wait, in step with the one pause message in the stream.
      EXPECT_EQ(board.clock.sleeps.size(), 1u);
    } else {
      EXPECT_EQ(snapshot(board.files), before);
    }
  }
}

// A failed write is never taken for a held file: paused over and made again, the printing
// would write its first bytes twice. Nor is a bulletin whose last write failed ever committed.
TEST(RunTest, AFailedWriteEndsTheRunAtOnce) {
  // The lock conflict matters most here. At the commit's lock the same fault leads to a pause and
  // a second try, while on a write it has to end the run like the other two.
  for (FaultKind fault : {FaultKind::lockConflict, FaultKind::writeProtected, FaultKind::ioError}) {
    for (int passing : {0, 1, 2}) {  // the ".clr" file's block, the ".bbs" file's, their last writes
      SCOPED_TRACE(::testing::Message() << "fault " << static_cast<int>(fault) << " after " << passing << " writes");
      Board board;
      addBoard(board, kOneEntryLog);
      board.files.addFile("out/NEWS.clr", "last run's color bulletin");
      board.files.addFile("out/NEWS.bbs", "last run's plain bulletin");
      const auto before = snapshot(board.files);
      board.files.failNext(MemoryFileSystem::Operation::write, fault, passing);
      EXPECT_EQ(board.run("board.cfg"), kFailureStatus);
      // The stream is searched for the pause message and not compared whole, because its other
      // text depends on the fault and on the write that it strikes. The clock shows separately
      // that no wait took place.
      EXPECT_EQ(board.screen.stream.find(kPausing), std::string::npos) << board.screen.stream;
      EXPECT_TRUE(board.clock.sleeps.empty());
      EXPECT_EQ(snapshot(board.files), before);
    }
  }
}

// Where the bulletin directory refuses new files, the bulletins are rewritten in place at the
// commit, and the run says so on its diagnostic stream.
TEST(RunTest, BulletinsInADirectoryThatRefusesNewFilesAreRewrittenInPlaceWithANotice) {
  Board board;
  addBoard(board, kOneEntryLog);
  board.files.addFile("out/NEWS.clr", "last run's color bulletin");
  board.files.addFile("out/NEWS.bbs", "last run's plain bulletin");
  // The directory is closed only after both old bulletins are in it, as it is existing files that
  // get rewritten in place.
  board.files.entry("out")->readOnly = true;
  EXPECT_EQ(board.run("board.cfg"), kSuccessStatus);
  // The screen is that of a normal run; the notices stand in the diagnostics alone, one for each
  // bulletin.
  EXPECT_EQ(board.screen.stream, normalRunOutput(1));
  BulletinPair expected = expectedBulletins("Main Board", {"JOHN DOE called this afternoon at 2:35 p.m."});
  EXPECT_EQ(board.files.contents("out/NEWS.clr"), expected.color);
  EXPECT_EQ(board.files.contents("out/NEWS.bbs"), expected.plain);
  EXPECT_EQ(board.diagnostics.lines,
            (std::vector<std::string>{
                "quillmar: out/NEWS.clr: the directory refuses new files; the bulletin is rewritten in place",
                "quillmar: out/NEWS.bbs: the directory refuses new files; the bulletin is rewritten in place"}));
  EXPECT_EQ(board.files.paths(),
            (std::vector<std::string>{"BOARD.CFG", "bbs", "bbs/callers.log", "out", "out/NEWS.bbs", "out/NEWS.clr"}));
}

// The log, the ".clr" and the ".bbs" file open on channels 1, 2 and 3; a disk that fills while
// the trap writes out the header shows which channel it was writing.
TEST(RunTest, TheRunFilesOpenOnChannelsOneTwoAndThree) {
  struct Case {
    std::uint64_t capacity;
    std::string channel;
  };
  // The ".clr" header lines come to 73 bytes, the ".bbs" ones to 55: 100 bytes take the first alone.
  for (const Case& c : std::vector<Case>{{0, "2"}, {100, "3"}}) {
    Board board;
    // The line has no "using", and the dashes after it supply none, so the entry raises error 5
    // when the headers are made but not yet written out. The trap then closes the files, and that
    // is when the full disk shows.
    addBoard(board, std::string(200, '-') + "CALLER #   101\r\n  JOHN DOE called at 14:35 on 12-21-93\r\n" +
                        std::string(100, '-'));
    // With 0 bytes the ".clr" file on channel 2 fails at once. With 100 its 73 bytes fit and leave
    // 27, too few for the 55 of the ".bbs" file on channel 3.
    board.files.writeCapacity = c.capacity;
    EXPECT_EQ(board.run("board.cfg"), kFailureStatus);
    // Both errors appear in the order in which they arose: first the one that set off the trap,
    // then the one met inside it.
    EXPECT_EQ(board.screen.stream, kWorking + fatalError(5) +
                                       "\r\nDisk full in the error trap, while closing the files (channel " +
                                       c.channel + ")\r\n");
  }
}

// The commit has three retries of its own: the refusals of the ".bbs" open before it do not
// count against it, and a fourth refusal of the commit itself still aborts.
TEST(RunTest, TheCommitHasARetryAllowanceOfItsOwn) {
  struct Case {
    int openRefusals;
    int commitRefusals;
    bool committed;
  };
  const BulletinPair fresh = expectedBulletins("Main Board", {"JOHN DOE called this afternoon at 2:35 p.m."});
  // The first two cases have four and five refusals in all, more than three, and still succeed
  // because neither step exceeds three by itself. The last has no open refusals, so its abort
  // comes from the commit alone.
  for (const Case& c : std::vector<Case>{{2, 2, true}, {2, 3, true}, {0, 4, false}}) {
    SCOPED_TRACE(::testing::Message() << c.openRefusals << " open and " << c.commitRefusals << " commit refusals");
    Board board;
    addBoard(board, kOneEntryLog);
    board.files.addFile("out/NEWS.clr", "last run's color bulletin");
    board.files.addFile("out/NEWS.bbs", "last run's plain bulletin");
    // These refusals belong to the one file and meet its open, whereas the number on the next line
    // belongs to the file system and meets the commit.
    board.files.entry("out/NEWS.bbs")->heldRefusals = c.openRefusals;
    board.files.heldCommits = c.commitRefusals;
    std::string pauses;
    // A pause is shown only when another try follows. Four refusals therefore give three pauses,
    // and the fourth gives the abort message instead.
    for (int pause = 0; pause < std::min(c.commitRefusals, 3); ++pause) pauses += kPausing;
    std::string openPauses;
    for (int pause = 0; pause < c.openRefusals; ++pause) openPauses += kPausing;

    EXPECT_EQ(board.run("board.cfg"), c.committed ? kSuccessStatus : kFailureStatus);
    // The place of the count separates the two kinds of pause: those of the open stand before it,
    // those of the commit after it.
    EXPECT_EQ(board.screen.stream,
              kWorking + openPauses + countsOutput(1) + pauses + (c.committed ? kClosing : kAborting));
    // After an abort both files still have to hold the earlier text, so giving up on the commit
    // leaves no mixed pair.
    EXPECT_EQ(board.files.contents("out/NEWS.clr"), c.committed ? fresh.color : "last run's color bulletin");
    EXPECT_EQ(board.files.contents("out/NEWS.bbs"), c.committed ? fresh.plain : "last run's plain bulletin");
  }
}

}  // namespace
}  // namespace quillmar::testing
