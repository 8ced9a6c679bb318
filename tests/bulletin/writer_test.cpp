// SPDX-License-Identifier: ISC
// writer_test.cpp -- tests of the opening and closing lines and the entry lines of both bulletin files
#include "bulletin/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bulletin/color_cycle.h"
#include "bulletin/scan.h"
#include "support/fakes.h"

namespace quillmar::testing {
namespace {

/// The bulletin files of a run over these settings and slot texts, written as the run writes
/// them: both opened for output, header, body, every channel closed and the files put in place.
struct WrittenBulletin {
  // The list must hold at least ten texts: at() throws std::out_of_range on a shorter one, so a
  // wrongly sized case fails at once instead of reading past the end. Texts after the tenth are
  // ignored.
  WrittenBulletin(const Text& boardName, bool clearSwitch, const std::vector<Text>& slots) {
    // Slot 0 is filled whatever the switch says, so the tests with the switch off also show that
    // its value alone puts no control line into the files.
    run.callers[0] = kScreenClear;
    for (int slot = 1; slot <= 10; ++slot) run.callers[slot] = slots.at(static_cast<std::size_t>(slot - 1));
    run.config.boardName = boardName;
    run.config.clearSwitch = clearSwitch;
    run.colorChannel = 2;
    run.plainChannel = 3;
    // Both channels have to be open before the header is written, since header and body each add
    // lines to both files.
    run.channels.openChannel("NEWS.clr", run.colorChannel, ChannelMode::output);
    run.channels.openChannel("NEWS.bbs", run.plainChannel, ChannelMode::output);
    writeBulletinHeader(run);
    writeBulletinBody(run);
    run.channels.closeAll();
    run.channels.commitOutputs();
    // Read only after the commit has put the files in place. A file that never appeared becomes
    // "(missing)", which fails the comparison with a readable text.
    color = board.files.contents("NEWS.clr").value_or("(missing)");
    plain = board.files.contents("NEWS.bbs").value_or("(missing)");
  }

  // The board is declared before the run because the run is built from its platform; members are
  // destroyed in reverse order, so the board also outlives the run.
  Board board;
  quillmar::Run run{board.platform()};
  std::string color;
  std::string plain;
};

// Ten different texts, so that a swapped, skipped or repeated slot shows in the comparison.
std::vector<Text> numberedSlots() { return {"S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9", "S10"}; }

/// The color file with the switch off and the slots S1 to S10.
std::string colorFileWithoutSwitch(const Text& boardName) {
  // The heading takes the first color, 31, so slot 1 starts at 32. Slot 6 gets 37, slot 7 wraps to
  // 31 and slot 10 ends on 34.
  return "\r\n"
         "\r\n"
         "\x1b[1;31;40m   The last ten callers of " +
         boardName +
         " were:\r\n"
         "\r\n"
         "\x1b[1;32;40m S1\r\n"
         "\x1b[1;33;40m S2\r\n"
         "\x1b[1;34;40m S3\r\n"
         "\x1b[1;35;40m S4\r\n"
         "\x1b[1;36;40m S5\r\n"
         "\x1b[1;37;40m S6\r\n"
         "\x1b[1;31;40m S7\r\n"
         "\x1b[1;32;40m S8\r\n"
         "\x1b[1;33;40m S9\r\n"
         "\x1b[1;34;40m S10\r\n"
         "\r\n";
}

/// The plain file with the switch off and the slots S1 to S10.
std::string plainFileWithoutSwitch(const Text& boardName) {
  return "\r\n"
         "\r\n"
         "   The last ten callers of " +
         boardName +
         " were:\r\n"
         "\r\n"
         " S1\r\n"
         " S2\r\n"
         " S3\r\n"
         " S4\r\n"
         " S5\r\n"
         " S6\r\n"
         " S7\r\n"
         " S8\r\n"
         " S9\r\n"
         " S10\r\n"
         "\r\n";
}

// Empty and long board names are written whole on the header line.
TEST(BulletinWriterTest, WithoutTheSwitchBothFilesHaveFifteenLinesAndNoControlLine) {
  const Text names[] = {"Main Board", "", std::string(300, 'B')};
  for (const Text& name : names) {
    // A new board and run for each name, so the color cycle starts at 31 again.
    WrittenBulletin written(name, false, numberedSlots());
    EXPECT_EQ(written.color, colorFileWithoutSwitch(name)) << name.size() << "-byte name";
    EXPECT_EQ(written.plain, plainFileWithoutSwitch(name)) << name.size() << "-byte name";
    // Header and body draw on the one cycle kept in the run, and the lines of the plain file must
    // not advance it.
    EXPECT_EQ(written.run.colors.number, 35) << "eleven sequences from 31 leave the cycle at 35";
  }
}

// The switch adds two lines to each file, making seventeen: one between the two leading blank
// lines and the heading, the other after the closing blank line.
TEST(BulletinWriterTest, WorkedExampleWithTheSwitchOnAndNoCallers) {
  WrittenBulletin written("Main Board", true, std::vector<Text>(10, kFillerLine));
  // The added control lines carry fixed sequences and take nothing from the cycle, so the heading
  // still has 31. The filler brings its own leading space, which with the writer's one makes two.
  const std::string color =
      "\r\n"
      "\r\n"
      "\x1b[40m\x1b[2J\x02\r\n"
      "\x1b[1;31;40m   The last ten callers of Main Board were:\r\n"
      "\r\n"
      "\x1b[1;32;40m  Not enough info since user maintenance\r\n"
      "\x1b[1;33;40m  Not enough info since user maintenance\r\n"
      "\x1b[1;34;40m  Not enough info since user maintenance\r\n"
      "\x1b[1;35;40m  Not enough info since user maintenance\r\n"
      "\x1b[1;36;40m  Not enough info since user maintenance\r\n"
      "\x1b[1;37;40m  Not enough info since user maintenance\r\n"
      "\x1b[1;31;40m  Not enough info since user maintenance\r\n"
      "\x1b[1;32;40m  Not enough info since user maintenance\r\n"
      "\x1b[1;33;40m  Not enough info since user maintenance\r\n"
      "\x1b[1;34;40m  Not enough info since user maintenance\r\n"
      "\r\n"
      "\x05\x10\x1b[40m\x1b[2J\r\n";
  const std::string plain =
      "\r\n"
      "\r\n"
      "\x0c\x02\r\n"
      "   The last ten callers of Main Board were:\r\n"
      "\r\n"
      "  Not enough info since user maintenance\r\n"
      "  Not enough info since user maintenance\r\n"
      "  Not enough info since user maintenance\r\n"
      "  Not enough info since user maintenance\r\n"
      "  Not enough info since user maintenance\r\n"
      "  Not enough info since user maintenance\r\n"
      "  Not enough info since user maintenance\r\n"
      "  Not enough info since user maintenance\r\n"
      "  Not enough info since user maintenance\r\n"
      "  Not enough info since user maintenance\r\n"
      "\r\n"
      "\x05\x10\x0c\r\n";
  EXPECT_EQ(written.color, color);
  EXPECT_EQ(written.plain, plain);
}

TEST(BulletinWriterTest, SlotTextsAreWrittenUnchanged) {
  using namespace std::string_literals;
  const Text longSlot(300, 'x');
  // The s suffix keeps the byte after the NUL; a plain literal converted to a string would end at
  // "nul".
  const std::vector<Text> slots{
      "  two spaces"s, "nul\0byte"s, ""s, longSlot, "\x1b[5mS5"s, "S6", "S7", "S8", "S9", "S10"};
  WrittenBulletin written("B", false, slots);
  // Adjacent literals join before the suffix applies, so the s on the last piece of each run
  // covers the NUL further up. The empty slot still yields a line, holding just the writer's
  // space.
  const std::string plain =
      "\r\n"
      "\r\n"
      "   The last ten callers of B were:\r\n"
      "\r\n"
      "   two spaces\r\n"
      " nul\0byte\r\n"
      " \r\n"
      " "s +
      longSlot +
      "\r\n"
      " \x1b[5mS5\r\n"
      " S6\r\n"
      " S7\r\n"
      " S8\r\n"
      " S9\r\n"
      " S10\r\n"
      "\r\n"s;
  // An escape sequence inside a slot follows the cycle's own and does not disturb it: slot 5 has
  // 36, slot 6 goes on with 37.
  const std::string color =
      "\r\n"
      "\r\n"
      "\x1b[1;31;40m   The last ten callers of B were:\r\n"
      "\r\n"
      "\x1b[1;32;40m   two spaces\r\n"
      "\x1b[1;33;40m nul\0byte\r\n"
      "\x1b[1;34;40m \r\n"
      "\x1b[1;35;40m "s +
      longSlot +
      "\r\n"
      "\x1b[1;36;40m \x1b[5mS5\r\n"
      "\x1b[1;37;40m S6\r\n"
      "\x1b[1;31;40m S7\r\n"
      "\x1b[1;32;40m S8\r\n"
      "\x1b[1;33;40m S9\r\n"
      "\x1b[1;34;40m S10\r\n"
      "\r\n"s;
  EXPECT_EQ(written.plain, plain);
  EXPECT_EQ(written.color, color);
}

TEST(BulletinWriterTest, FileSizesFollowFromBoardNameAndSlotTexts) {
  struct Case {
    Text boardName;
    std::vector<Text> slots;
  };
  // The first case has b = 0 and s = 0 and so checks the constants alone. The second has b = 10
  // and s = 21, giving 239 bytes for the color file with the switch on.
  const Case cases[] = {
      {"", std::vector<Text>(10, "")},
      {"Main Board", numberedSlots()},
      {std::string(260, 'n'), {"a", "bb", "ccc", std::string(90, 'd'), "", "f", "g", "h", "i", "j"}},
  };
  for (const Case& c : cases) {
    std::size_t b = c.boardName.size();
    std::size_t s = 0;
    for (const Text& slot : c.slots) s += slot.size();
    WrittenBulletin on(c.boardName, true, c.slots);
    WrittenBulletin off(c.boardName, false, c.slots);
    EXPECT_EQ(on.color.size(), 208 + b + s) << "b=" << b << " s=" << s;
    EXPECT_EQ(on.plain.size(), 82 + b + s) << "b=" << b << " s=" << s;
    EXPECT_EQ(off.color.size(), 183 + b + s) << "b=" << b << " s=" << s;
    // 73 is fifteen line ends (30), the heading without the name (33) and one space before each
    // slot (10). Eleven color sequences of 10 bytes raise it to 183; the switch adds 25 bytes to
    // the color file and 9 to the plain one.
    EXPECT_EQ(off.plain.size(), 73 + b + s) << "b=" << b << " s=" << s;
  }
}

TEST(ColorCycleTest, RunsFrom31To37AndStartsAgain) {
  struct Case {
    int number;
    Text sequence;
    int next;
  };
  for (const Case& c : std::vector<Case>{{37, "\x1b[1;37;40m", 31}, {31, "\x1b[1;31;40m", 32}}) {
    ColorCycle colors;
    colors.number = c.number;
    // The sequence is made from the number as it stands, and only then does the number move on: 37
    // gives a sequence with 37 and leaves 31.
    nextColorSequence(colors);
    EXPECT_EQ(colors.sequence, c.sequence) << c.number;
    EXPECT_EQ(colors.number, c.next) << c.number;
  }
}

}  // namespace
}  // namespace quillmar::testing
