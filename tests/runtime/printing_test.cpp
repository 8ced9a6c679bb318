// SPDX-License-Identifier: ISC
// printing_test.cpp -- the column rules of channel printing
#include "runtime/printing.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/channels.h"
#include "runtime/run_error.h"
#include "support/errors.h"
#include "support/fakes.h"
#include "support/memory_file_system.h"

namespace quillmar {
namespace {

using namespace std::string_literals;

// An escape byte and nine shown bytes, as the bulletin's color sequences are.
const Text kColor = "\x1B[1;32;40m";

// Each test starts with channel 1 open for output on OUT in an in-memory file system, at column 1.
// Tests print through printItems and then compare the bytes of the committed file. The table is
// built from the two members above it, so they must stay declared first.
class PrintingTest : public ::testing::Test {
 protected:
  MemoryFileSystem files;
  testing::CommitFakes commitFakes;
  ChannelTable channels{files, commitFakes.system()};

  void SetUp() override { channels.openChannel("OUT", 1, ChannelMode::output); }

  // Closes every channel and gives the bytes the output file received.
  std::string written() {
    // Closing comes before the commit because short output may still sit in the channel's buffer.
    // Channel 1 is closed afterwards, so a test calls this last.
    channels.closeAll();
    channels.commitOutputs();
    return files.contents("OUT").value_or("<missing>");
  }
};

struct TabCase {
  const char* what;
  Text before;  // printed first, without a line end
  // The raw argument of TabTo, so zero, negative and large values are allowed.
  int target;
  std::string expected;  // the whole file
};

TEST_F(PrintingTest, TabToMovesToTheColumn) {
  // Targets above 255 wrap by 255, so 300 becomes 45, and those below 1 act as 1. A column already
  // beyond the target gives CR LF first, then target - 1 spaces: from column 7 to 3 that is two
  // spaces.
  const std::vector<TabCase> cases = {
      {"after a color sequence, to 13", kColor, 13, kColor + "   "},
      {"after a color sequence, to 11", kColor, 11, kColor + " "},
      {"to 4 at column 1", "", 4, "   "},
      {"to 2 at column 1", "", 2, " "},
      {"already there", "abc", 4, "abc"},
      {"beyond the target", "abcdef", 3, "abcdef\r\n  "},
      {"beyond, to 1", "abc", 1, "abc\r\n"},
      {"to 0 at column 1", "", 0, ""},
      {"to 1 at column 1", "", 1, ""},
      {"to 0 past column 1", "ab", 0, "ab\r\n"},
      {"negative target", "ab", -7, "ab\r\n"},
      {"255 stays 255", "", 255, std::string(254, ' ')},
      {"256 wraps to 1", "ab", 256, "ab\r\n"},
      {"300 wraps to 45", "", 300, std::string(44, ' ')},
      {"control bytes do not advance", "\x01\x1B\n\x07\x1F", 3, "\x01\x1B\n\x07\x1F  "},
      {"DEL and bytes from 0x80 advance", "\x7F\x80\xFF", 5, "\x7F\x80\xFF "},
      {"CR returns to column 1", "abcdef\r", 3, "abcdef\r  "},
      {"LF keeps the column", "abc\n", 5, "abc\n "},
      {"a zero byte does not advance", "a\0"s, 3, "a\0 "s},
  };
  // Every case gets its own file system and table, so no column or output carries over from the
  // case before.
  for (const TabCase& c : cases) {
    MemoryFileSystem fresh;
    ChannelTable table(fresh, commitFakes.system());
    table.openChannel("OUT", 1, ChannelMode::output);
    printItems(table, 1, {c.before, TabTo{c.target}}, false);
    table.closeAll();
    table.commitOutputs();
    EXPECT_EQ(fresh.contents("OUT"), c.expected) << c.what;
  }
}

TEST_F(PrintingTest, ItemsFollowEachOtherWithNothingBetween) {
  // The color sequence leaves the column at 10, as its escape byte does not count, so the tab to
  // 13 adds three spaces.
  printItems(channels, 1, {kColor, TabTo{13}, Text("JOHN"), Text(""), Text(" DOE")}, true);
  printItems(channels, 1, {TabTo{4}, Text("x")}, true);
  EXPECT_EQ(written(), kColor + "   JOHN DOE\r\n   x\r\n");
}

TEST_F(PrintingTest, EmptyTextWithLineEndIsABlankLine) {
  printItems(channels, 1, {Text("")}, true);
  printItems(channels, 1, {Text("")}, true);
  EXPECT_EQ(written(), "\r\n\r\n");
}

TEST_F(PrintingTest, TwoCallsMakeOneLine) {
  printItems(channels, 1, {Text("ab")}, false);
  printItems(channels, 1, {TabTo{5}, Text("c")}, true);
  printItems(channels, 1, {TabTo{3}, Text("d")}, true);  // the line end put the column back to 1
  EXPECT_EQ(written(), "ab  c\r\n  d\r\n");
}

// Without a line end after it, a text printed after the call's last tab moves the column that
// the next call's tab starts from.
TEST_F(PrintingTest, TextAfterTheLastTabOfALineLeftOpenMovesTheColumn) {
  // Two spaces and two letters reach column 5 and the escape byte adds nothing, so the next call's
  // tab to 7 writes two spaces.
  printItems(channels, 1, {TabTo{3}, Text("ab\x1B")}, false);
  printItems(channels, 1, {TabTo{7}, Text("c")}, true);
  // The CR inside the last text puts the column back to 1 and z moves it to 2, hence two spaces
  // for the tab to 4.
  printItems(channels, 1, {Text("xy\r"), TabTo{2}, Text("long text\rz")}, false);
  printItems(channels, 1, {TabTo{4}}, true);
  EXPECT_EQ(written(), "  ab\x1B  c\r\nxy\r long text\rz  \r\n");
}

TEST_F(PrintingTest, SpacesOfATabAdvanceTheColumn) {
  // Four spaces, then none because column 5 is already reached, then two more.
  printItems(channels, 1, {TabTo{5}, TabTo{5}, TabTo{7}}, false);
  EXPECT_EQ(written(), "      ");
}

TEST_F(PrintingTest, LongTextIsWrittenWholeAndTheColumnWrapsAfter256) {
  const Text line(300, 'x');
  printItems(channels, 1, {line}, false);
  // 300 shown bytes from column 1: column 256 after 255 of them, column 1 after 256, 45 now.
  printItems(channels, 1, {TabTo{50}, Text("|")}, true);
  EXPECT_EQ(written(), line + "     |\r\n");
}

TEST_F(PrintingTest, ColumnStartsAtOneOnEveryOpen) {
  // Leaves column 7. Were it kept over the reopening, the tab to 3 would start with a CR LF.
  printItems(channels, 1, {Text("abcdef")}, false);
  channels.closeAll();
  channels.openChannel("OTHER", 1, ChannelMode::output);
  printItems(channels, 1, {TabTo{3}}, false);
  channels.closeAll();
  channels.commitOutputs();
  EXPECT_EQ(files.contents("OTHER"), "  ");
}

TEST_F(PrintingTest, OutputPassesThroughTheBufferInBlocks) {
  printItems(channels, 1, {Text(511, 'a')}, false);
  EXPECT_EQ(files.writeRequests, 0);
  // The tab goes back from 256 to 4, so CR LF, three spaces and the line end bring the total to
  // 518 bytes, with one write request so far. The rest goes out on closing.
  printItems(channels, 1, {TabTo{514}}, true);  // 514 targets 4; the column is 256 after 511 bytes
  EXPECT_EQ(files.writeRequests, 1);
  EXPECT_EQ(written(), Text(511, 'a') + "\r\n   \r\n");
}

using testing::errorOf;

TEST_F(PrintingTest, BadNumbersAndModesWriteNothing) {
  files.addFile("CFG", "x");
  channels.openChannel("CFG", 2, ChannelMode::input);
  channels.openChannel("CFG", 3, ChannelMode::byteRead);
  EXPECT_EQ(errorOf([&] { printItems(channels, 0, {Text("x")}, true); }), 52);
  EXPECT_EQ(errorOf([&] { printItems(channels, 256, {Text("x")}, true); }), 52);
  // Channel 7 was never opened, and it raises the same number as 0 and 256.
  EXPECT_EQ(errorOf([&] { printItems(channels, 7, {Text("x")}, true); }), 52);
  // The input channel is refused even though there is no byte to write.
  EXPECT_EQ(errorOf([&] { printItems(channels, 2, {Text("")}, false); }), 54);
  // A byte channel passes the check and fails at the first byte.
  printItems(channels, 3, {Text(""), TabTo{1}}, false);
  EXPECT_EQ(errorOf([&] { printItems(channels, 3, {Text(""), Text("x")}, false); }), 54);
  // The line end alone counts as output, so an empty text fails here too.
  EXPECT_EQ(errorOf([&] { printItems(channels, 3, {Text("")}, true); }), 54);
  EXPECT_TRUE(channels.isOpen(3));
  // Channel 1 stayed open throughout, so OUT exists but holds nothing.
  EXPECT_EQ(written(), "");
  EXPECT_EQ(files.contents("CFG"), "x");
}

}  // namespace
}  // namespace quillmar
