// SPDX-License-Identifier: ISC
// error_trap_test.cpp -- the error trap: its pauses, retries, messages and key wait
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fakes.h"

namespace quillmar::testing {
namespace {

const std::string kLogPadding(200, '-');
const std::string kOneEntryLog = kLogPadding + logEntry("JOHN DOE", "14:35", "12-21-93");
// An entry whose line holds no "using".
const std::string kMalformedEntry = "CALLER #   100\r\n  BAD ENTRY called at 10:00 on 12-21-93 by 2400 baud\r\n";

// A board with last run's bulletins in place, so that a failed run can be seen to keep them.
void addBoard(Board& board, const std::string& log = kOneEntryLog) {
  board.files.addFile("BOARD.CFG", configText({"out/NEWS", "bbs", "Main Board", "cls"}));
  board.files.addFile("out/NEWS.clr", "last run's color bulletin");
  board.files.addFile("out/NEWS.bbs", "last run's plain bulletin");
  board.files.addFile("bbs/callers.log", log);
}

// Refuses the creation of the bulletins as held until the given pause has passed.
void refuseBulletinsUntilPause(Board& board, std::size_t pause) {
  board.files.readOnlyMedium = true;
  board.clock.onSleep = [&board, pause] {
    if (board.clock.sleeps.size() == pause) board.files.readOnlyMedium = false;
  };
}

struct HeldOpen {
  const char* name;
  std::function<void(Board&, int refusals)> hold;
  std::string before;   // what the console shows before the first refusal
  std::string refused;  // how the diagnostics name the refused open, and why it was refused
};

const std::vector<HeldOpen> kHeldOpens{
    {"configuration", [](Board& board, int refusals) { board.files.entry("BOARD.CFG")->heldRefusals = refusals; }, "",
     "BOARD.CFG: cannot open for reading: held by another process"},
    {"caller log", [](Board& board, int refusals) { board.files.entry("bbs/callers.log")->heldRefusals = refusals; },
     kWorking, "bbs/callers.log: cannot open for reading: held by another process"},
    {".clr file",
     [](Board& board, int refusals) {
       if (refusals < 0) {
         board.files.readOnlyMedium = true;
       } else {
         refuseBulletinsUntilPause(board, static_cast<std::size_t>(refusals));
       }
     },
     kWorking, "out/NEWS.clr: cannot replace: Read-only file system"},
    {".bbs file", [](Board& board, int refusals) { board.files.entry("out/NEWS.bbs")->heldRefusals = refusals; },
     kWorking, "out/NEWS.bbs: cannot replace: held by another process"},
};

// The diagnostics of each refusal of the open: a line for each pause, and one when the fourth
// refusal aborts the run.
std::vector<std::string> refusalLines(const HeldOpen& open, int pauses, bool aborted) {
  std::vector<std::string> lines;
  for (int pause = 1; pause <= pauses; ++pause) {
    lines.push_back("quillmar: " + open.refused + " (error 70), retry " + std::to_string(pause) +
                    " of 3 in 10 seconds");
  }
  if (aborted) lines.push_back("quillmar: " + open.refused + " (error 70), aborting after 3 retries");
  return lines;
}

TEST(ErrorTrapTest, ThreeRefusalsArePausedOutAndTheRunGoesOn) {
  Board reference;
  addBoard(reference);
  ASSERT_EQ(reference.run("board.cfg"), kSuccessStatus);

  for (const HeldOpen& open : kHeldOpens) {
    Board board;
    addBoard(board);
    open.hold(board, 3);
    EXPECT_EQ(board.run("board.cfg"), kSuccessStatus) << open.name;
    std::string after = open.before.empty() ? kWorking : "";
    EXPECT_EQ(board.screen.stream, open.before + times(3, kPausing) + after + " 1 " + kClosing) << open.name;
    EXPECT_EQ(board.diagnostics.lines, refusalLines(open, 3, false)) << open.name;
    EXPECT_EQ(board.clock.sleeps, (std::vector<double>{10, 10, 10})) << open.name;
    EXPECT_EQ(board.clock.monotonic, 5030.0) << open.name;
    EXPECT_EQ(board.files.contents("out/NEWS.clr"), reference.files.contents("out/NEWS.clr")) << open.name;
    EXPECT_EQ(board.files.contents("out/NEWS.bbs"), reference.files.contents("out/NEWS.bbs")) << open.name;
  }
}

TEST(ErrorTrapTest, EachOpenHasAnAllowanceOfItsOwn) {
  Board board;
  addBoard(board);
  board.files.entry("BOARD.CFG")->heldRefusals = 3;
  board.files.entry("bbs/callers.log")->heldRefusals = 3;
  refuseBulletinsUntilPause(board, 9);
  EXPECT_EQ(board.run("board.cfg"), kSuccessStatus);
  EXPECT_EQ(board.screen.stream, times(3, kPausing) + kWorking + times(6, kPausing) + " 1 " + kClosing);
  EXPECT_EQ(board.clock.sleeps.size(), 9u);
}

TEST(ErrorTrapTest, AFourthRefusalAbortsAndKeepsTheBulletins) {
  for (const HeldOpen& open : kHeldOpens) {
    Board board;
    addBoard(board);
    open.hold(board, -1);
    const auto before = snapshot(board.files);
    EXPECT_EQ(board.run("board.cfg"), kFailureStatus) << open.name;
    EXPECT_EQ(board.screen.stream, open.before + times(3, kPausing) + kAborting) << open.name;
    EXPECT_EQ(board.diagnostics.lines, refusalLines(open, 3, true)) << open.name;
    EXPECT_EQ(board.clock.sleeps, (std::vector<double>{10, 10, 10})) << open.name;
    EXPECT_EQ(snapshot(board.files), before) << open.name;
  }
}

TEST(ErrorTrapTest, RefusalsThenAMissingConfigurationGiveFileNotFound) {
  for (int refusals : {0, 2}) {
    Board board;
    addBoard(board);
    board.files.entry("BOARD.CFG")->heldRefusals = refusals;
    board.clock.onSleep = [&board, refusals] {
      if (board.clock.sleeps.size() == static_cast<std::size_t>(refusals)) board.files.remove("BOARD.CFG");
    };
    if (refusals == 0) board.files.remove("BOARD.CFG");
    EXPECT_EQ(board.run("board.cfg"), kFailureStatus) << refusals;
    EXPECT_EQ(board.screen.stream, times(refusals, kPausing) + kNotFound) << refusals;
  }
}

// The fourth trapped failure since the open began aborts whatever its number, also when it
// arises after the open itself succeeded.
TEST(ErrorTrapTest, ThreeRefusalsThenAnotherFailureAbort) {
  struct Case {
    const char* name;
    std::function<void(MemoryFileSystem&)> change;
    std::string abort;  // the diagnostic of the fourth failure
  };
  const std::vector<Case> cases{
      {"file gone (53)", [](MemoryFileSystem& files) { files.remove("BOARD.CFG"); },
       "quillmar: config file \"BOARD.CFG\": BOARD.CFG: cannot open for reading: No such file or directory "
       "(error 53), aborting after 3 retries"},
      {"file too short (62)",
       [](MemoryFileSystem& files) {
         files.addFile("BOARD.CFG", configText({"a", "b", "c"}));
       },
       "quillmar: BOARD.CFG: item 4: the file ends (3 of the 4 items needed) (error 62), aborting after 3 retries"},
  };
  for (const Case& c : cases) {
    Board board;
    addBoard(board);
    board.files.entry("BOARD.CFG")->heldRefusals = 3;
    board.clock.onSleep = [&board, &c] {
      if (board.clock.sleeps.size() == 3) c.change(board.files);
    };
    EXPECT_EQ(board.run("board.cfg"), kFailureStatus) << c.name;
    EXPECT_EQ(board.screen.stream, times(3, kPausing) + kAborting) << c.name;
    ASSERT_EQ(board.diagnostics.lines.size(), 4u) << c.name;
    EXPECT_EQ(board.diagnostics.lines.back(), c.abort) << c.name;
  }
}

TEST(ErrorTrapTest, AShortConfigurationIsFatalError62) {
  Board board;
  addBoard(board);
  board.files.addFile("BOARD.CFG", configText({"out/NEWS", "bbs", "Main Board"}));
  const auto before = snapshot(board.files);
  EXPECT_EQ(board.run("board.cfg"), kFailureStatus);
  EXPECT_EQ(board.screen.stream, fatalError(62));
  EXPECT_EQ(snapshot(board.files), before);
}

// A malformed entry raises 5 after the counts of the entries before it; the message follows
// the last count on its row, and last run's bulletins stay.
TEST(ErrorTrapTest, AMalformedEntryAfterSomeCountsIsFatalError5) {
  const std::string log = kLogPadding + kMalformedEntry + std::string(100, '-') + logEntry("ANN", "09:00", "12-21-93") +
                          logEntry("BOB", "10:00", "12-21-93") + logEntry("CY", "11:00", "12-21-93");
  {
    Board board;
    addBoard(board, log);
    const auto before = snapshot(board.files);
    EXPECT_EQ(board.run("board.cfg"), kFailureStatus);
    EXPECT_EQ(board.screen.stream, kWorking + " 1  2  3 " + fatalError(5));
    EXPECT_EQ(board.diagnostics.lines,
              std::vector<std::string>{"quillmar: bbs/callers.log: entry at offset 200 (caller 100): no \"using\" "
                                       "within the 80 bytes after the marker: \" BAD ENTRY called at 10:00 on "
                                       "12-21-93 by 2400 baud\" (error 5)"});
    EXPECT_EQ(snapshot(board.files), before);
  }
  {
    Board board;
    addBoard(board, log);
    board.screen.terminal = true;
    EXPECT_EQ(board.run("board.cfg"), kFailureStatus);
    EXPECT_EQ(board.screen.row(22), "QUILLMAR Working...");
    EXPECT_EQ(board.screen.row(23), " 3 " + fatalErrorRow(5));
    EXPECT_EQ(board.screen.row(24), "");
    EXPECT_TRUE(board.screen.restored);
  }
}

// A screen that keeps what the console showed when the key was awaited.
class KeyScreen : public RecordingScreen {
 public:
  using RecordingScreen::RecordingScreen;
  std::vector<std::string> rowsAtKeyWait;  // rows 19 to 23

  void waitForKey() override {
    RecordingScreen::waitForKey();
    rowsAtKeyWait.clear();
    for (int number = 19; number <= 23; ++number) rowsAtKeyWait.push_back(row(number));
  }
};

// A disk that is full when the trap writes out the bulletins raises a failure inside the trap:
// it is reported with where it arose, and the run ends without trapping it.
TEST(ErrorTrapTest, AFailureWhileTheTrapClosesTheFilesIsReported) {
  const std::string report = "Disk full in the error trap, while closing the files (channel 2)";
  struct Case {
    bool outputTerminal;
    bool inputTerminal;
    int keyWaits;
  };
  for (const Case& c : std::vector<Case>{{false, false, 0}, {false, true, 0}, {true, false, 0}, {true, true, 1}}) {
    SCOPED_TRACE(::testing::Message() << "output terminal " << c.outputTerminal << ", input terminal "
                                      << c.inputTerminal);
    Board board;
    addBoard(board, kLogPadding + kMalformedEntry + std::string(100, '-'));
    board.files.writeCapacity = 0;
    KeyScreen screen(c.outputTerminal);
    screen.inputTerminal = c.inputTerminal;
    const auto before = snapshot(board.files);

    EXPECT_EQ(
        runBulletin(Platform{board.files, board.clock, screen, board.diagnostics, board.interruptions}, "board.cfg"),
        kFailureStatus);
    EXPECT_EQ(screen.keyWaits, c.keyWaits);
    EXPECT_EQ(board.diagnostics.lines,
              (std::vector<std::string>{"quillmar: bbs/callers.log: entry at offset 200 (caller 100): no \"using\" "
                                        "within the 80 bytes after the marker: \" BAD ENTRY called at 10:00 on "
                                        "12-21-93 by 2400 baud\" (error 5)",
                                        "quillmar: out/NEWS.clr: cannot write: No space left on device (error 61), "
                                        "while closing the files after another failure"}));
    EXPECT_EQ(snapshot(board.files), before);
    if (!c.outputTerminal) {
      EXPECT_EQ(screen.stream, kWorking + fatalError(5) + "\r\n" + report + "\r\n");
    } else if (c.keyWaits == 0) {
      EXPECT_EQ(screen.row(20), "QUILLMAR Working...");
      EXPECT_EQ(screen.row(21), fatalErrorRow(5));
      EXPECT_EQ(screen.row(22), "");
      EXPECT_EQ(screen.row(23), report);
      EXPECT_EQ(screen.row(24), "");
    } else {
      EXPECT_EQ(screen.rowsAtKeyWait, (std::vector<std::string>{"QUILLMAR Working...", fatalErrorRow(5), "", report,
                                                                "Hit any key to return to system"}));
      EXPECT_TRUE(screen.restored);
    }
  }
}

// The pause is measured on a clock that never jumps (so midnight cannot shorten it), and a
// sleep that ends early is made up.
TEST(ErrorTrapTest, APauseLastsTenSecondsWhateverTheClockDoes) {
  {
    Board board;
    addBoard(board);
    board.files.entry("BOARD.CFG")->heldRefusals = 1;
    EXPECT_EQ(board.run("board.cfg"), kSuccessStatus);
    EXPECT_EQ(board.clock.sleeps, (std::vector<double>{10}));
    EXPECT_EQ(board.clock.monotonic, 5010.0);
  }
  {
    Board board;
    addBoard(board);
    board.files.entry("BOARD.CFG")->heldRefusals = 1;
    board.clock.onSleep = [&board] {
      if (board.clock.sleeps.size() == 1) board.clock.monotonic -= 6;  // woken after four seconds
    };
    EXPECT_EQ(board.run("board.cfg"), kSuccessStatus);
    EXPECT_EQ(board.clock.sleeps, (std::vector<double>{10, 6}));
    EXPECT_EQ(board.clock.monotonic, 5010.0);
  }
}

// A failure outside any trapped call, such as memory running out while a sentence is built,
// still goes to the one trap: its number, and the previous bulletins stay.
TEST(ErrorTrapTest, AFailureOutsideATrappedCallIsFatal) {
  struct FailingClock : FakeClock {
    std::function<void()> fail;
    CalendarDate today() override {
      fail();
      return date;
    }
  };
  struct Case {
    std::function<void()> fail;
    int number;
  };
  const std::vector<Case> cases{
      {[] { throw std::bad_alloc(); }, 7},
      {[] { throw RunError(ErrorNumber::deviceFault); }, 25},
  };
  for (const Case& c : cases) {
    Board board;
    addBoard(board);
    FailingClock clock;
    clock.fail = c.fail;
    const auto before = snapshot(board.files);
    EXPECT_EQ(
        runBulletin(Platform{board.files, clock, board.screen, board.diagnostics, board.interruptions}, "board.cfg"),
        kFailureStatus)
        << c.number;
    EXPECT_EQ(board.screen.stream, kWorking + fatalError(c.number)) << c.number;
    EXPECT_EQ(snapshot(board.files), before) << c.number;
  }
}

}  // namespace
}  // namespace quillmar::testing
