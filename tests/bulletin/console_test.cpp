// SPDX-License-Identifier: ISC
// console_test.cpp -- tests of the 80-column text console on which every message of a run appears
#include "bulletin/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.h"

namespace quillmar::testing {
namespace {

// Marks every row of a terminal grid with its own number ("R1" to "R25"), so that scrolling
// shows which rows moved.
void markRows(RecordingScreen& screen) {
  for (std::size_t row = 0; row < screen.grid.size(); ++row) {
    std::string mark = "R" + std::to_string(row + 1);
    screen.grid[row] = mark + std::string(screen.grid[row].size() - mark.size(), ' ');
  }
}

bool samePosition(ScreenPosition a, ScreenPosition b) { return a.row == b.row && a.column == b.column; }

// Every number is written behind a sign position and followed by one blank, after which the
// cursor stands.
TEST(ConsoleTest, WholeNumbersTakeASignPositionAndATrailingBlank) {
  struct Case {
    std::int64_t number;
    std::string written;
  };
  for (const Case& c : std::vector<Case>{{62, " 62 "}, {-5, "-5 "}, {0, " 0 "}, {10, " 10 "}}) {
    RecordingScreen screen;
    Console console(screen);
    console.consolePrint({c.number}, false);
    EXPECT_EQ(screen.stream, c.written) << c.number;
    RecordingScreen terminal(true);
    Console onTerminal(terminal);
    onTerminal.consolePrint({c.number}, false);
    EXPECT_TRUE(samePosition(terminal.at, {24, 1 + static_cast<int>(c.written.size())})) << c.number;
  }
}

// Items follow one another with nothing between them; an item that does not fit in the rest of
// the row starts a new one first, counted with a number's trailing blank.
TEST(ConsoleTest, AnItemLongerThanTheRoomLeftStartsANewLine) {
  struct Case {
    const char* name;
    std::size_t before;  // bytes already on the row
    ConsoleItem item;
    std::string expected;  // what the item adds to the stream
  };
  const std::vector<Case> cases{
      {"text that exactly fills the row", 70, Text(10, 'b'), std::string(10, 'b')},
      {"text one byte too long", 70, Text(11, 'b'), "\r\n" + std::string(11, 'b')},
      {"number that fits with its blank", 76, std::int64_t{62}, " 62 "},
      {"number whose blank does not fit", 77, std::int64_t{62}, "\r\n 62 "},
      {"one byte after a full row", 80, Text("b"), "\r\nb"},
      {"empty text after a full row", 80, Text(), ""},
  };
  for (const Case& c : cases) {
    RecordingScreen screen;
    Console console(screen);
    console.consolePrint({Text(c.before, 'a'), c.item}, false);
    EXPECT_EQ(screen.stream, std::string(c.before, 'a') + c.expected) << c.name;
  }
}

TEST(ConsoleTest, AnEmptyTextWritesNothingAndKeepsTheCursor) {
  RecordingScreen screen(true);
  Console console(screen);
  console.locateCursor(5, 80);
  console.consolePrint({Text(), Text()}, false);
  EXPECT_TRUE(samePosition(screen.at, {5, 80}));
  console.consolePrint({Text("x"), Text()}, false);
  EXPECT_TRUE(samePosition(screen.at, {5, 81}));
  EXPECT_EQ(screen.row(6), "");
}

// An item of more than 80 bytes started at column 1 is never split by the room rule: it runs
// on through the row end, which moves the cursor as a line end does without writing one.
TEST(ConsoleTest, ALongItemWrapsPastColumn80) {
  RecordingScreen terminal(true);
  Console onTerminal(terminal);
  onTerminal.locateCursor(24, 1);
  onTerminal.consolePrint({Text(80, 'x') + "YYYYY"}, false);
  EXPECT_EQ(terminal.row(23), std::string(80, 'x'));
  EXPECT_EQ(terminal.row(24), "YYYYY");
  EXPECT_TRUE(samePosition(terminal.at, {24, 6}));

  RecordingScreen redirected;
  Console toStream(redirected);
  toStream.consolePrint({Text(85, 'x')}, true);
  EXPECT_EQ(redirected.stream, std::string(85, 'x') + "\r\n");
}

TEST(ConsoleTest, LineEndsScrollRows1To24AndNeverRow25) {
  RecordingScreen screen(true);
  markRows(screen);
  Console console(screen);

  console.locateCursor(10, 1);
  console.consolePrint({}, true);  // a line end above row 24 only moves the cursor
  EXPECT_TRUE(samePosition(screen.at, {11, 1}));
  EXPECT_EQ(screen.row(1), "R1");

  console.locateCursor(24, 1);
  console.consolePrint({Text("X")}, true);
  EXPECT_EQ(screen.row(1), "R2");
  EXPECT_EQ(screen.row(22), "R23");
  EXPECT_EQ(screen.row(23), "X24");
  EXPECT_EQ(screen.row(24), "");
  EXPECT_EQ(screen.row(25), "R25");
  EXPECT_TRUE(samePosition(screen.at, {24, 1}));

  console.locateCursor(25, 1);
  console.consolePrint({}, true);  // from row 25 the scrolling rows move up as from row 24
  EXPECT_EQ(screen.row(1), "R3");
  EXPECT_EQ(screen.row(22), "X24");
  EXPECT_EQ(screen.row(25), "R25");
  EXPECT_TRUE(samePosition(screen.at, {24, 1}));
}

TEST(ConsoleTest, ACursorFoundOnRow25CountsAsRow24AfterAScroll) {
  RecordingScreen screen(true);
  markRows(screen);
  screen.startCursor = {25, 1};
  Console console(screen);
  console.consolePrint({Text("Hello")}, false);
  EXPECT_EQ(screen.row(1), "R2");
  EXPECT_EQ(screen.row(23), "R24");
  EXPECT_EQ(screen.row(24), "Hello");
  EXPECT_EQ(screen.row(25), "R25");
  EXPECT_TRUE(samePosition(screen.at, {24, 6}));
}

TEST(ConsoleTest, LocateCursorOutsideTheConsoleRaises5) {
  struct Place {
    int row;
    int column;
  };
  for (Place place : std::vector<Place>{{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-1, -1}}) {
    RecordingScreen screen(true);
    Console console(screen);
    try {
      console.locateCursor(place.row, place.column);
      ADD_FAILURE() << place.row << "," << place.column << " was accepted";
    } catch (const RunError& error) {
      EXPECT_EQ(error.number(), ErrorNumber::illegalFunctionCall) << place.row << "," << place.column;
    }
  }
  for (Place place : std::vector<Place>{{1, 1}, {25, 80}}) {
    RecordingScreen screen(true);
    Console console(screen);
    console.locateCursor(place.row, place.column);
    EXPECT_TRUE(samePosition(screen.at, {place.row, place.column}));
  }
}

// A small board whose log holds one entry, run on a terminal of the given size.
struct TerminalBoard : Board {
  explicit TerminalBoard(int rows, int columns = 80) {
    screen.terminal = true;
    screen.resize(rows, columns);
    screen.displayChanged();  // the run starts on a display of this size
    files.addFile("BOARD.CFG", configText({"out/NEWS", "bbs", "Main Board", "cls"}));
    files.addDirectory("out");
    files.addFile("bbs/callers.log", std::string(200, '-') + logEntry("JOHN DOE", "14:35", "12-21-93"));
  }
};

// The status row is the display's next-to-last row; on a display narrower than 80 columns a
// line goes on at the start of the next display row, so that no text is lost.
TEST(ConsoleTest, ANormalRunLeavesItsThreeLinesAboveTheStatusRow) {
  struct Case {
    int rows;
    int columns;
    std::vector<std::string> closing;  // from "QUILLMAR Working..." to the bottom row
  };
  // "Done.  " shows as "Done.", less the blanks row() trims.
  const std::vector<Case> cases{
      {25, 80, {"QUILLMAR Working...", "Done.", kCreditLine, "", ""}},
      {40, 80, {"QUILLMAR Working...", "Done.", kCreditLine, "", ""}},
      {12, 40, {"QUILLMAR Working...", "Done.", kCreditLine.substr(0, 40), kCreditLine.substr(40), "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " by " + std::to_string(c.columns));
    TerminalBoard board(c.rows, c.columns);
    markRows(board.screen);
    ASSERT_EQ(board.run("board.cfg"), kSuccessStatus);
    int first = c.rows + 1 - static_cast<int>(c.closing.size());
    for (int row = 1; row < first; ++row) EXPECT_EQ(board.screen.row(row), "") << row;
    for (std::size_t k = 0; k < c.closing.size(); ++k) {
      EXPECT_EQ(board.screen.row(first + static_cast<int>(k)), c.closing[k]) << "row " << first + static_cast<int>(k);
    }
    EXPECT_TRUE(samePosition(board.screen.at, {c.rows - 1, 1}));
    EXPECT_TRUE(board.screen.begun);
    EXPECT_TRUE(board.screen.restored);
    EXPECT_EQ(board.screen.stream, "");
  }
}

// Without an argument nothing clears the console: the message goes where the cursor was found.
TEST(ConsoleTest, MissingConfigFilenameIsWrittenAtTheFoundCursor) {
  const std::string message = "Missing config filename";
  {
    TerminalBoard board(25);
    markRows(board.screen);
    board.screen.startCursor = {10, 5};
    EXPECT_EQ(board.run(""), kFailureStatus);
    EXPECT_EQ(board.screen.row(10), "R10 " + message);
    EXPECT_EQ(board.screen.row(11), "R11");
    EXPECT_TRUE(samePosition(board.screen.at, {11, 1}));
    EXPECT_TRUE(board.screen.restored);
  }
  {
    TerminalBoard board(25);
    markRows(board.screen);
    board.screen.startCursor = {10, 70};  // too little room left on the row
    EXPECT_EQ(board.run(""), kFailureStatus);
    EXPECT_EQ(board.screen.row(10), "R10");
    EXPECT_EQ(board.screen.row(11), message);
  }
  {
    TerminalBoard board(25);
    markRows(board.screen);
    board.screen.startCursor = {25, 1};
    EXPECT_EQ(board.run(""), kFailureStatus);
    EXPECT_EQ(board.screen.row(1), "R3");
    EXPECT_EQ(board.screen.row(22), "R24");
    EXPECT_EQ(board.screen.row(23), message);
    EXPECT_EQ(board.screen.row(24), "");
    EXPECT_EQ(board.screen.row(25), "R25");
    EXPECT_TRUE(samePosition(board.screen.at, {24, 1}));
  }
}

// A console row wider than the display goes on at the start of the next display row, so that
// nothing is lost, while the room rule still counts the console's 80 columns.
TEST(ConsoleTest, OnANarrowTerminalARowGoesOnAtTheNextDisplayRow) {
  RecordingScreen screen(true, 12, 40);
  Console console(screen);
  console.locateCursor(24, 1);
  console.consolePrint({Text("Access denied, pausing 10 seconds before retry...")}, true);
  EXPECT_EQ(screen.row(9), "Access denied, pausing 10 seconds before");
  EXPECT_EQ(screen.row(10), " retry...");
  EXPECT_EQ(screen.row(11), "");
  EXPECT_TRUE(samePosition(screen.at, {11, 1}));  // the console's row 24 is the display's next-to-last

  console.consolePrint({Text(70, 'a'), Text(10, 'b')}, false);  // 80 bytes fit a console row
  EXPECT_EQ(screen.row(8), "Access denied, pausing 10 seconds before");
  EXPECT_EQ(screen.row(9), " retry...");
  EXPECT_EQ(screen.row(10), std::string(40, 'a'));
  EXPECT_EQ(screen.row(11), std::string(30, 'a') + std::string(10, 'b'));
  // The display's cursor stands past its 40th column, as the console's past its 80th.
  EXPECT_TRUE(samePosition(screen.at, {11, 41}));
  EXPECT_EQ(screen.stream, "");
}

// After a resize, or a stop during which the shell wrote below the cursor, the console cannot
// know what became of its rows: it goes on from a fresh next-to-last row of the new size.
TEST(ConsoleTest, AfterAResizeOrAStopDuringThePauseTheClosingLinesAreWhole) {
  struct Case {
    const char* name;
    int rows;
    int columns;
    std::vector<std::string> closing;  // from "Done.  " to the bottom row
  };
  const std::vector<Case> cases{
      {"continued after a stop", 25, 80, {"Done.", kCreditLine, "", ""}},
      {"resized to 15 by 60", 15, 60, {"Done.", kCreditLine, "", ""}},
      {"resized to 12 by 40", 12, 40, {"Done.", kCreditLine.substr(0, 40), kCreditLine.substr(40), "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalBoard board(25);
    board.files.entry("bbs/callers.log")->heldRefusals = 1;
    board.clock.onSleep = [&board, &c] { board.screen.resize(c.rows, c.columns); };
    ASSERT_EQ(board.run("board.cfg"), kSuccessStatus);

    int done = c.rows + 1 - static_cast<int>(c.closing.size());
    for (std::size_t k = 0; k < c.closing.size(); ++k) {
      EXPECT_EQ(board.screen.row(done + static_cast<int>(k)), c.closing[k]) << "row " << done + static_cast<int>(k);
    }
    EXPECT_EQ(board.screen.row(done - 1), "");
    EXPECT_EQ(board.screen.row(done - 2), std::string("Access denied, pausing 10 seconds before retry...")
                                              .substr(0, static_cast<std::size_t>(c.columns)));
    EXPECT_EQ(board.screen.row(done - 3), "QUILLMAR Working...");
    EXPECT_TRUE(samePosition(board.screen.at, {c.rows - 1, 1}));
  }
}

// A terminal that cannot tell where its cursor is gets the early messages as text at its own
// cursor; the display is taken over only when the run clears it.
TEST(ConsoleTest, WhereTheCursorIsUnknownTheMessageGoesOutAsText) {
  {
    TerminalBoard board(25);
    markRows(board.screen);
    board.screen.answersCursor = false;
    EXPECT_EQ(board.run(""), kFailureStatus);
    EXPECT_EQ(board.screen.stream, "Missing config filename\r\n");
    EXPECT_FALSE(board.screen.begun);
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(board.screen.row(row), "R" + std::to_string(row));
    EXPECT_TRUE(board.screen.restored);
  }
  {
    TerminalBoard board(25);
    board.screen.answersCursor = false;
    board.files.entry("BOARD.CFG")->heldRefusals = 1;
    ASSERT_EQ(board.run("board.cfg"), kSuccessStatus);
    EXPECT_EQ(board.screen.stream, "Access denied, pausing 10 seconds before retry...\r\n");
    EXPECT_TRUE(board.screen.begun);
    EXPECT_EQ(board.screen.row(21), "QUILLMAR Working...");
    EXPECT_EQ(board.screen.row(22), "Done.");
    EXPECT_EQ(board.screen.row(23), kCreditLine);
    EXPECT_TRUE(board.screen.restored);
  }
}

}  // namespace
}  // namespace quillmar::testing
