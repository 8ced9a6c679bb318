// SPDX-License-Identifier: ISC
// config_test.cpp -- the configuration file read item by item
#include "bulletin/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.h"

namespace quillmar::testing {
namespace {

// Checks how loadConfig turns the bytes of a configuration file into run.config, and how a bad
// file ends the run. Each test puts its bytes into a Board's in-memory files, arms the error trap
// and only then loads. The first four items become the base path, the board directory, the board
// name and the clear switch; the items after them fill the exclusion list. Successful loads are
// judged by run.config, failed ones by the RunEnd thrown, the screen text and the diagnostic line.
const char kConfigPath[] = "BOARD.CFG";

// The trap's line for a configuration that runs out of items.
const std::string kInputPastEndMessage = fatalError(62);

class LoadConfigTest : public ::testing::Test {
 protected:
  /// Loads the configuration file holding exactly these bytes, with the error trap armed.
  void load(const std::string& bytes) {
    // The file has to exist and the trap has to be armed before loading, since the load opens the
    // file at once and the failure tests expect errors to arrive as RunEnd.
    board.files.addFile(kConfigPath, bytes);
    armErrorTrap(run);
    loadConfig(run, kConfigPath);
  }

  // Slots are numbered from 1 up to and including count, so comparing the returned vector checks
  // the number of strings and their order together.
  std::vector<Text> exclusions() const {
    const ExclusionList& list = run.config.exclusions;
    std::vector<Text> strings;
    for (int number = 1; number <= list.count; ++number) strings.push_back(list.slot(number));
    return strings;
  }

  // Declared before run, which is built from board.platform(); members are constructed in this
  // order and destroyed in reverse.
  Board board;
  quillmar::Run run{board.platform()};
};

TEST_F(LoadConfigTest, ReadsTheFourValuesOfFourLines) {
  load(configText({"C:\\BBS\\NEWS", "C:\\BBS", "My Board", "cls"}));
  EXPECT_EQ(run.config.basePath, "C:\\BBS\\NEWS");
  EXPECT_EQ(run.config.boardDirectory, "C:\\BBS");
  EXPECT_EQ(run.config.boardName, "My Board");
  EXPECT_TRUE(run.config.clearSwitch);
  EXPECT_EQ(run.config.exclusions.count, 0);
  EXPECT_TRUE(run.channels.isOpen(1)) << "the channel stays open for the run to close";
  EXPECT_EQ(board.screen.stream, "");
}

// A comma ends an item just as CR LF does, and the spaces around an unquoted item are dropped, so
// " My Board " loads as "My Board".
TEST_F(LoadConfigTest, FourValuesOnOneLineLoadAsFourLines) {
  load("C:\\BBS\\NEWS,C:\\BBS, My Board ,cls\r\n");
  EXPECT_EQ(run.config.basePath, "C:\\BBS\\NEWS");
  EXPECT_EQ(run.config.boardDirectory, "C:\\BBS");
  EXPECT_EQ(run.config.boardName, "My Board");
  EXPECT_TRUE(run.config.clearSwitch);
  EXPECT_EQ(run.config.exclusions.count, 0);
}

TEST(ClearSwitchTest, OnlyTheLowerCaseWordTurnsItOn) {
  struct Case {
    const char* fourthLine;
    bool on;
  };
  // Spaces around the word are dropped before the comparison but tabs are kept, so "\tcls\t"
  // leaves the switch off. An empty fourth line still counts as an item: it means off, not a file
  // that ends too soon.
  const Case cases[] = {
      {"cls", true},   {"  cls  ", true}, {"CLS", false},     {"Cls", false},
      {"cls.", false}, {"", false},       {"\tcls\t", false},
  };
  for (const Case& c : cases) {
    Board board;
    quillmar::Run run(board.platform());
    board.files.addFile(kConfigPath, configText({"NEWS", "BBS", "Board", c.fourthLine}));
    armErrorTrap(run);
    loadConfig(run, kConfigPath);
    EXPECT_EQ(run.config.clearSwitch, c.on) << "fourth line '" << c.fourthLine << "'";
  }
}

// The items become NEWS, BBS, My Board, Inc, cls. The switch is read from Inc, and cls moves on to
// be the first exclusion.
TEST_F(LoadConfigTest, CommaInUnquotedBoardNameShiftsTheLaterValues) {
  load(configText({"NEWS", "BBS", "My Board, Inc", "cls"}));
  EXPECT_EQ(run.config.boardName, "My Board");
  EXPECT_FALSE(run.config.clearSwitch) << "Inc became the fourth value";
  EXPECT_EQ(exclusions(), std::vector<Text>{"cls"});
}

TEST_F(LoadConfigTest, QuotedBoardNameKeepsItsComma) {
  load(configText({"NEWS", "BBS", "\"My Board, Inc\"", "cls"}));
  EXPECT_EQ(run.config.boardName, "My Board, Inc");
  EXPECT_TRUE(run.config.clearSwitch);
  EXPECT_EQ(run.config.exclusions.count, 0);
}

// Skipped lines take no slot: GUEST lands in slot 2 although it stands on the fourth exclusion
// line.
TEST_F(LoadConfigTest, EmptyAndBlankExclusionLinesAreSkipped) {
  load(configText({"NEWS", "BBS", "Board", "cls", "SYSOP", "", "     ", "GUEST"}));
  EXPECT_EQ(exclusions(), (std::vector<Text>{"SYSOP", "GUEST"}));
  EXPECT_EQ(run.config.exclusions.slot(3), "") << "slots above the count stay empty";
}

TEST_F(LoadConfigTest, CommaSeparatedExclusionLineGivesTwoStrings) {
  load(configText({"NEWS", "BBS", "Board", "cls", "JOHN, JANE"}));
  EXPECT_EQ(exclusions(), (std::vector<Text>{"JOHN", "JANE"}));
}

TEST_F(LoadConfigTest, StopsAtTenExclusionsAndLeavesTheRestUnread) {
  std::vector<std::string> lines{"NEWS", "BBS", "Board", "cls"};
  for (int n = 1; n <= 12; ++n) lines.push_back("NAME" + std::to_string(n));
  load(configText(lines));
  ASSERT_EQ(run.config.exclusions.count, 10);
  EXPECT_EQ(run.config.exclusions.slot(10), "NAME10");
  // Reading directly from channel 1 works because a successful load leaves it open, placed just
  // after the tenth exclusion.
  EXPECT_EQ(run.channels.readItem(1), "NAME11") << "the eleventh string is the next unread item";
}

TEST_F(LoadConfigTest, CtrlZAfterTheLastLineEndsTheFile) {
  // The byte 0x1A ends the file for the reader, so GUEST is not loaded although its bytes follow.
  load(configText({"NEWS", "BBS", "Board", "cls", "SYSOP"}) + "\x1A" + "GUEST\r\n");
  EXPECT_EQ(exclusions(), std::vector<Text>{"SYSOP"});
}

TEST_F(LoadConfigTest, LastLineWithoutLineEndIsReadWhole) {
  load(configText({"NEWS", "BBS", "Board", "cls"}) + "SYSOP OPERATOR");
  EXPECT_EQ(exclusions(), std::vector<Text>{"SYSOP OPERATOR"});
}

TEST(LoadConfigFailureTest, RunningOutOfItemsEndsTheRunWithError62) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string diagnostic;
  };
  // With LF alone nothing ends the first item, so the whole file is one item and item 2 is
  // missing. Spaces after a complete fourth item begin a fifth that has no content, which fails
  // even though all four needed items were read; that message therefore carries no count of them.
  const Case cases[] = {
      {"three lines", configText({"NEWS", "BBS", "Board"}),
       "quillmar: BOARD.CFG: item 4: the file ends (3 of the 4 items needed) (error 62)"},
      {"empty file", "", "quillmar: BOARD.CFG: item 1: the file ends (0 of the 4 items needed) (error 62)"},
      {"lines ended by LF alone", "NEWS\nBBS\nBoard\ncls\n",
       "quillmar: BOARD.CFG: item 2: the file ends (1 of the 4 items needed); its lines end in LF alone, not CR LF "
       "(error 62)"},
      {"spaces after the fourth item", configText({"NEWS", "BBS", "Board"}) + "cls\r\n   ",
       "quillmar: BOARD.CFG: item 5: only spaces before the end of the file (error 62)"},
      {"spaces in place of the fourth item", configText({"NEWS", "BBS", "Board"}) + "   ",
       "quillmar: BOARD.CFG: item 4: only spaces before the end of the file (3 of the 4 items needed) (error 62)"},
  };
  for (const Case& c : cases) {
    Board board;
    quillmar::Run run(board.platform());
    board.files.addFile(kConfigPath, c.bytes);
    armErrorTrap(run);
    // Caught by hand instead of with EXPECT_THROW so that the exit status inside RunEnd can be
    // checked too.
    try {
      loadConfig(run, kConfigPath);
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.status, kFailureStatus) << c.what;
    }
    EXPECT_EQ(board.screen.stream, kInputPastEndMessage) << c.what;
    EXPECT_EQ(board.diagnostics.lines, std::vector<std::string>{c.diagnostic}) << c.what;
    // The opposite of a successful load, after which channel 1 stays open.
    EXPECT_FALSE(run.channels.isOpen(1)) << c.what << ": the trap closes the channel";
  }
}

TEST(LoadConfigFailureTest, AFaultOfTheMediumIsNamedByTheFileAlone) {
  Board board;
  quillmar::Run run(board.platform());
  board.files.addFile(kConfigPath, configText({"NEWS", "BBS", "Board", "cls"}));
  // The fault is set on reading, not on opening, so the diagnostic says "cannot read" and gives no
  // item number.
  board.files.failNext(MemoryFileSystem::Operation::read, FaultKind::ioError);
  armErrorTrap(run);
  EXPECT_THROW(loadConfig(run, kConfigPath), RunEnd);
  EXPECT_EQ(board.screen.stream, fatalError(57));
  EXPECT_EQ(board.diagnostics.lines,
            std::vector<std::string>{"quillmar: BOARD.CFG: cannot read: Input/output error (error 57)"});
}

TEST(LoadConfigFailureTest, ItemOverOneMebibyteEndsTheRunWithError14) {
  // 1 << 20 is 1048576 bytes, the longest item accepted: a board name of exactly that size loads
  // whole, and one byte more raises error 14, reported as item 3.
  const std::size_t limit = std::size_t{1} << 20;
  {
    Board board;
    quillmar::Run run(board.platform());
    board.files.addFile(kConfigPath, configText({"NEWS", "BBS", std::string(limit, 'N'), "cls"}));
    armErrorTrap(run);
    loadConfig(run, kConfigPath);
    EXPECT_EQ(run.config.boardName.size(), limit);
  }
  Board board;
  quillmar::Run run(board.platform());
  board.files.addFile(kConfigPath, configText({"NEWS", "BBS", std::string(limit + 1, 'N'), "cls"}));
  armErrorTrap(run);
  EXPECT_THROW(loadConfig(run, kConfigPath), RunEnd);
  EXPECT_EQ(board.screen.stream, fatalError(14));
  EXPECT_EQ(board.diagnostics.lines,
            std::vector<std::string>{"quillmar: BOARD.CFG: item 3: longer than 1048576 bytes (error 14)"});
}

}  // namespace
}  // namespace quillmar::testing
