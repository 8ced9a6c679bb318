// SPDX-License-Identifier: ISC
// channels_test.cpp -- the channel rules, buffers and commit over the in-memory file system
#include "runtime/channels.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/item_reader.h"
#include "runtime/printing.h"
#include "runtime/run_error.h"
#include "support/errors.h"
#include "support/fakes.h"
#include "support/memory_file_system.h"

namespace quillmar {
namespace {

using namespace std::string_literals;

using testing::detailOf;
using testing::errorOf;

// Each test gets its own empty file system and channel table, so channel numbers and request
// counts start afresh.
class ChannelsTest : public ::testing::Test {
 protected:
  MemoryFileSystem files;
  testing::CommitFakes commitFakes;
  // The table is declared last because its initialiser uses the two members above. It is also
  // destroyed first, while they still exist.
  ChannelTable channels{files, commitFakes.system()};

  // Writes bytes to an output channel as the printing does.
  void put(ChannelNumber number, const std::string& bytes) { channels.putBytes(channels.channel(number), bytes); }

  // Every item of an input file, read until atEnd turns true (at most 20).
  std::vector<Text> itemsOf(const std::string& bytes) {
    // The items come through channel 1, which stays open afterwards. A test that calls this twice
    // has to call closeAll in between, or the second open raises 55.
    files.addFile("CFG", bytes);
    channels.openChannel("CFG", 1, ChannelMode::input);
    // The limit of 20 ends the loop even if atEnd never turns true, so a fault shows as a wrong
    // list and not as a hanging test.
    std::vector<Text> items;
    while (!channels.atEnd(1) && items.size() < 20) items.push_back(channels.readItem(1));
    return items;
  }
};

TEST_F(ChannelsTest, FreeChannelGivesTheLowestUnusedNumber) {
  EXPECT_EQ(channels.freeChannel(), 1);
  files.addFile("A", "");
  channels.openChannel("A", 1, ChannelMode::byteRead);
  // One file may be open on several channels at once as long as all of them read it.
  channels.openChannel("A", 3, ChannelMode::byteRead);
  // With 1 and 3 taken the gap at 2 is given first. Once 2 is taken as well, the next free number
  // is 4.
  EXPECT_EQ(channels.freeChannel(), 2);
  channels.openChannel("A", 2, ChannelMode::input);
  EXPECT_EQ(channels.freeChannel(), 4);
  channels.closeAll();
  EXPECT_EQ(channels.freeChannel(), 1);
}

TEST_F(ChannelsTest, PathChecksComeFirst) {
  // An empty path raises 52, the number of a bad channel, and not the 64 of a malformed path.
  EXPECT_EQ(errorOf([&] { channels.openChannel("", 1, ChannelMode::input); }), 52);
  // Two literals need care. "A\x01" stands apart from "B" because a hex escape would otherwise
  // take the B as a further digit. The entry with a NUL needs the s suffix, since a plain literal
  // would end at the NUL and leave the valid name "A".
  const std::vector<std::string> forbidden = {
      "A*B",
      "A?B",
      "A\x01"
      "B",
      "\tA",
      "A\x1F",
      "A\"B",
      "A+B",
      "A,B",
      "A;B",
      "A<B",
      "A=B",
      "A>B",
      "A[B",
      "A]B",
      "A|B",
      ":AB",
      "AB:C",
      "C:\\X:Y",
      // A colon stands second only after a drive letter.
      "1:X",
      "\xE9:X",
      "@:X",  // the bytes next to the letters
      "`:X",
      "{:X",
      "A\0B"s,
  };
  for (const std::string& path : forbidden) {
    // None of these files exists, so a path that slipped through the check would give 53 here and
    // not 64.
    EXPECT_EQ(errorOf([&] { channels.openChannel(path, 1, ChannelMode::input); }), 64) << path;
  }
  // A bad path is reported before a bad number.
  EXPECT_EQ(errorOf([&] { channels.openChannel("A*", 0, ChannelMode::input); }), 64);
  // The colon may stand second, after a drive letter; such a path then names a missing file.
  for (const char* path : {"C:X", "c:X", "A:X", "Z:X", "a:X", "z:X"}) {
    // 53 proves that the path passed the check and that the file system was asked for it.
    EXPECT_EQ(errorOf([&] { channels.openChannel(path, 1, ChannelMode::input); }), 53) << path;
  }
  // Bytes from 0x80 up are allowed, also those that are a forbidden byte with the high bit set.
  EXPECT_EQ(errorOf([&] { channels.openChannel("CAF\xC9\xFF\xA2\xAA\xBA\x81", 1, ChannelMode::input); }), 53);
  // No refused open may have claimed number 1 along the way.
  EXPECT_FALSE(channels.isOpen(1));
}

TEST_F(ChannelsTest, DeviceNamesRaise68) {
  // Case does not matter, and text after the colon does not stop the match. "KYBD:*" also holds a
  // forbidden byte, yet gives 68 and not 64, so the device names are tried before the forbidden
  // bytes.
  const std::vector<std::string> devices = {
      "KYBD:", "SCRN:", "CONS:", "COM1:", "COM2:", "LPT1:", "LPT2:", "LPT3:", "PIPE:", "cons:", "Lpt1:FILE", "KYBD:*"};
  for (const std::string& path : devices) {
    EXPECT_EQ(errorOf([&] { channels.openChannel(path, 1, ChannelMode::output); }), 68) << path;
  }
  // COM3: is not among the devices known here, so it is judged as a file name, where a colon in
  // fifth place is forbidden.
  EXPECT_EQ(errorOf([&] { channels.openChannel("COM3:", 1, ChannelMode::input); }), 64);
  EXPECT_EQ(errorOf([&] { channels.openChannel("LPT1", 1, ChannelMode::input); }), 53);  // a plain file name
  // The number is checked before the device.
  EXPECT_EQ(errorOf([&] { channels.openChannel("CONS:", 0, ChannelMode::input); }), 52);
}

TEST_F(ChannelsTest, NumberChecks) {
  // The file exists, so the refusals below can come from the channel number alone.
  files.addFile("A", "x");
  EXPECT_EQ(errorOf([&] { channels.openChannel("A", 0, ChannelMode::input); }), 52);
  EXPECT_EQ(errorOf([&] { channels.openChannel("A", 256, ChannelMode::input); }), 52);
  EXPECT_EQ(errorOf([&] { channels.openChannel("A", -2, ChannelMode::input); }), 52);
  // -1 stands apart from the other numbers out of range: it raises 5, while -2, 0 and 256 raise
  // 52.
  EXPECT_EQ(errorOf([&] { channels.openChannel("A", -1, ChannelMode::input); }), 5);
  // 255 is the highest number accepted.
  channels.openChannel("A", 255, ChannelMode::input);
  // A number in use raises 55 whatever the mode of the second open.
  EXPECT_EQ(errorOf([&] { channels.openChannel("A", 255, ChannelMode::byteRead); }), 55);
  // Operations on a number with no channel.
  EXPECT_EQ(errorOf([&] { channels.readItem(7); }), 52);
  // Numbers that can never be open, such as 0 and 256, raise the same 52 as a valid number that is
  // not open.
  EXPECT_EQ(errorOf([&] { channels.atEnd(0); }), 52);
  EXPECT_EQ(errorOf([&] { channels.channelLength(256); }), 52);
}

TEST_F(ChannelsTest, SecondOutputOnTheSameFileRaises55) {
  // Without the directory the first open would fail with 76.
  files.addDirectory("BBS");
  channels.openChannel("BBS\\NEWS.CLR", 1, ChannelMode::output);
  // Files are compared by their resolved paths. A backslash, a slash and a doubled separator all
  // lead to BBS/NEWS.CLR, so each spelling meets the file held by channel 1.
  EXPECT_EQ(errorOf([&] { channels.openChannel("BBS/NEWS.CLR", 2, ChannelMode::output); }), 55);
  EXPECT_EQ(errorOf([&] { channels.openChannel("BBS\\\\NEWS.CLR", 2, ChannelMode::output); }), 55);
  EXPECT_FALSE(channels.isOpen(2));
  // A file open for reading may not be opened for output on another channel either.
  files.addFile("BBS/LOG", "x");
  channels.openChannel("BBS/LOG", 3, ChannelMode::byteRead);
  EXPECT_EQ(errorOf([&] { channels.openChannel("BBS/LOG", 4, ChannelMode::output); }), 55);
  // The refused opens left nothing behind, and the first channel still writes its file.
  put(1, "new");
  channels.closeAll();
  channels.commitOutputs();
  // The listing includes the directory itself. Anything a refused open had created would show up
  // here as an extra entry.
  EXPECT_EQ(files.paths(), (std::vector<std::string>{"BBS", "BBS/LOG", "BBS/NEWS.CLR"}));
  EXPECT_EQ(files.contents("BBS/NEWS.CLR"), "new");
}

// Each case opens D/F on channel 1 of a new file system. The arrange function runs after directory
// D was added, so it may fill the directory or take it away.
struct OpenFailureCase {
  const char* what;
  std::function<void(MemoryFileSystem&)> arrange;
  ChannelMode mode;
  int expected;
};

TEST_F(ChannelsTest, RefusedOpensYieldTheirNumbersAndLeaveTheNumberFree) {
  // The mode decides with the obstacle. A missing file is an error for input, whereas byteRead
  // tries to create it and so fails with 70 on a read-only medium. A single read-only file gives
  // 75 for output, while a read-only medium gives 70.
  const std::vector<OpenFailureCase> cases = {
      {"missing input file", [](MemoryFileSystem&) {}, ChannelMode::input, 53},
      {"missing directory, input", [](MemoryFileSystem& fs) { fs.remove("D"); }, ChannelMode::input, 76},
      {"missing directory, byteRead", [](MemoryFileSystem& fs) { fs.remove("D"); }, ChannelMode::byteRead, 76},
      {"missing directory, output", [](MemoryFileSystem& fs) { fs.remove("D"); }, ChannelMode::output, 76},
      {"directory, input", [](MemoryFileSystem& fs) { fs.addDirectory("D/F"); }, ChannelMode::input, 75},
      {"directory, byteRead", [](MemoryFileSystem& fs) { fs.addDirectory("D/F"); }, ChannelMode::byteRead, 75},
      {"directory, output", [](MemoryFileSystem& fs) { fs.addDirectory("D/F"); }, ChannelMode::output, 75},
      {"device, input", [](MemoryFileSystem& fs) { fs.addDevice("D/F"); }, ChannelMode::input, 68},
      {"device, output", [](MemoryFileSystem& fs) { fs.addDevice("D/F"); }, ChannelMode::output, 68},
      {"read-only file, output",
       [](MemoryFileSystem& fs) {
         fs.addFile("D/F", "old");
         fs.entry("D/F")->readOnly = true;
       },
       ChannelMode::output, 75},
      {"held file, input",
       [](MemoryFileSystem& fs) {
         fs.addFile("D/F", "x");
         fs.entry("D/F")->heldRefusals = -1;
       },
       ChannelMode::input, 70},
      {"held file, byteRead",
       [](MemoryFileSystem& fs) {
         fs.addFile("D/F", "x");
         fs.entry("D/F")->heldRefusals = -1;
       },
       ChannelMode::byteRead, 70},
      {"read-only medium, create", [](MemoryFileSystem& fs) { fs.readOnlyMedium = true; }, ChannelMode::byteRead, 70},
      {"read-only medium, output", [](MemoryFileSystem& fs) { fs.readOnlyMedium = true; }, ChannelMode::output, 70},
  };
  for (const OpenFailureCase& c : cases) {
    // A new file system for each case keeps a removed directory or a read-only medium from
    // affecting the next one.
    MemoryFileSystem fresh;
    fresh.addDirectory("D");
    c.arrange(fresh);
    ChannelTable table(fresh, commitFakes.system());
    EXPECT_EQ(errorOf([&] { table.openChannel("D/F", 1, c.mode); }), c.expected) << c.what;
    // A refused open must not leave the number taken, so 1 is still the lowest free one.
    EXPECT_EQ(table.freeChannel(), 1) << c.what;
  }
}

TEST_F(ChannelsTest, ByteReadOfAMissingFileCreatesItEmpty) {
  channels.openChannel("CALLERS.LOG", 1, ChannelMode::byteRead);
  // The file appears at the open itself and needs no commit, unlike the file of an output channel.
  EXPECT_EQ(files.contents("CALLERS.LOG"), "");
  EXPECT_EQ(channels.channelLength(1), 0u);
  // For byteRead, atEnd tells whether the last read fell short, not where the position is. Nothing
  // has been read yet, so it is false even for an empty file.
  EXPECT_FALSE(channels.atEnd(1));
  // The block is filled with Q so that bytes the read leaves untouched can be told from the zeros
  // it must write.
  std::string tail(15000, 'Q');
  channels.readBytes(1, tail.data(), tail.size());
  EXPECT_EQ(tail, std::string(15000, '\0'));
  EXPECT_TRUE(channels.atEnd(1));
}

// The input is a std::string and not a char pointer, so that cases with NUL bytes keep their full
// length.
struct ItemCase {
  const char* what;
  std::string bytes;
  std::vector<Text> items;
};

TEST_F(ChannelsTest, ReadItemSplitsTextIntoItems) {
  // A comma or a CR ends an item, and the LF after that CR belongs to it. In "a\r\r\n" the first
  // CR ends "a" and the second, with its LF, ends an empty item. A quote protects commas and line
  // ends only when it opens the item. After a leading tab the quote is dropped but a comma still
  // splits, so \t"a, b" c gives a and then b" c. With no comma inside, the second quote ends the
  // item and the c does not appear.
  const std::vector<ItemCase> cases = {
      {"comma and line end", "abc, def\r\n", {"abc", "def"}},
      {"spaces around the value", "  cls  \r\n", {"cls"}},
      {"quoted item keeps its comma", "\"a, b\"\r\nX\r\n", {"a, b", "X"}},
      {"LF alone is dropped", "a\nb\r\n", {"ab"}},
      {"CR after LFs is dropped", "a\n\n\rb\r\n", {"ab"}},
      {"LF-only lines read as one item", "a\nb\nc", {"abc"}},
      {"empty line", "\r\nx\r\n", {"", "x"}},
      {"line of spaces", "   \r\nx\r\n", {"", "x"}},
      {"last line without line end", "a\r\nlast", {"a", "last"}},
      {"CR alone ends the line", "a\rb\r\n", {"a", "b"}},
      {"CR then CR LF", "a\r\r\n", {"a", ""}},
      {"leading comma", ",x\r\n", {"", "x"}},
      {"four values on one line",
       "C:\\BBS\\NEWS,C:\\BBS,My Board,cls\r\n",
       {"C:\\BBS\\NEWS", "C:\\BBS", "My Board", "cls"}},
      {"NUL dropped", "a\0b\r\n\"c\0d\"\r\n"s, {"ab", "cd"}},
      {"leading tab dropped, trailing tab kept", "\tab\t \r\n", {"ab\t"}},
      {"spaces and comma after a quoted item", "\"x\"  , y\r\n", {"x", "y"}},
      {"other byte after a quoted item starts the next", "\"x\"z\r\n", {"x", "z"}},
      {"quoted item holds line ends", "\"a\r\nb\"\r\n", {"a\r\nb"}},
      {"unterminated quote runs to the end", "\"abc", {"abc"}},
      {"quote after a leading tab", "\t\"a, b\" c\r\n", {"a", "b\" c"}},
      {"quote after a tab, no comma", "\t\"a b\" c\r\n", {"a b"}},
      {"Ctrl-Z ends the data",
       "a\r\n\x1A"
       "b\r\n",
       {"a"}},
      {"Ctrl-Z inside an item",
       "ab\x1A"
       "cd",
       {"ab"}},
      {"empty file", "", {}},
      // 0xFF is no end of data, and 0xA0, 0xA2, 0xAC and 0x9A are no space, quote, comma or
      // Ctrl-Z: a byte keeps its high bit whether char is signed or not.
      {"bytes from 0x80 up are ordinary bytes",
       "\xA0x\xA0,\x9A\xA2\xAC\r\n\xFF\xFE\r\n\xFF",
       {"\xA0x\xA0", "\x9A\xA2\xAC", "\xFF\xFE", "\xFF"}},
  };
  for (const ItemCase& c : cases) {
    MemoryFileSystem fresh;
    fresh.addFile("CFG", c.bytes);
    ChannelTable table(fresh, commitFakes.system());
    table.openChannel("CFG", 1, ChannelMode::input);
    // As in the fixture, the limit of 20 keeps a faulty atEnd from looping without end.
    std::vector<Text> items;
    while (!table.atEnd(1) && items.size() < 20) items.push_back(table.readItem(1));
    EXPECT_EQ(items, c.items) << c.what;
    // Reading past the last item raises 62 in each case, also for the empty file and after Ctrl-Z.
    EXPECT_EQ(errorOf([&] { table.readItem(1); }), 62) << c.what;
  }
}

TEST_F(ChannelsTest, OnlySpacesBeforeTheEndRaise62AndTheEndSticks) {
  files.addFile("CFG", "a\r\n   ");
  channels.openChannel("CFG", 1, ChannelMode::input);
  EXPECT_EQ(channels.readItem(1), "a");
  // Three spaces are left, so the data is not at its end yet, although no item can be made from
  // them.
  EXPECT_FALSE(channels.atEnd(1));
  EXPECT_EQ(errorOf([&] { channels.readItem(1); }), 62);
  // The failed read used up the spaces, and the end it met stays: the next read raises 62 again.
  EXPECT_TRUE(channels.atEnd(1));
  EXPECT_EQ(errorOf([&] { channels.readItem(1); }), 62);
  // Running out of items is no reason to close the channel.
  EXPECT_TRUE(channels.isOpen(1));
}

TEST_F(ChannelsTest, CtrlZMakesAtEndTrueThoughTheFileGoesOn) {
  files.addFile("CFG",
                "a\r\n\x1A"
                "more\r\n");
  channels.openChannel("CFG", 1, ChannelMode::input);
  EXPECT_EQ(channels.readItem(1), "a");
  // The answer depends on the next byte and not on the file's length: a Ctrl-Z waits there, so no
  // item can follow.
  EXPECT_TRUE(channels.atEnd(1));
}

TEST_F(ChannelsTest, ReadItemOnTheWrongModes) {
  files.addFile("A", "x\r\n");
  channels.openChannel("A", 1, ChannelMode::byteRead);
  channels.openChannel("OUT", 2, ChannelMode::output);
  // A byteRead channel is refused for its mode with 54, but an output channel answers 62, as if
  // its data had run out.
  EXPECT_EQ(errorOf([&] { channels.readItem(1); }), 54);
  EXPECT_EQ(errorOf([&] { channels.readItem(2); }), 62);
}

TEST_F(ChannelsTest, ItemsAreLimitedToOneMebibyte) {
  const std::size_t limit = kMaxItemLength;
  // The limit counts the bytes of the item and not its quotes: the quoted case takes two more
  // bytes in the file and is still accepted.
  const std::vector<ItemCase> within = {
      {"plain", std::string(limit, 'x') + "\r\n", {std::string(limit, 'x')}},
      {"quoted", "\"" + std::string(limit, 'x') + "\"\r\n", {std::string(limit, 'x')}},
  };
  for (const ItemCase& c : within) {
    EXPECT_EQ(itemsOf(c.bytes), c.items) << c.what;
    // Channel 1 must be free again before itemsOf opens it for the next case.
    channels.closeAll();
  }
  // One byte over the limit raises 14, with quotes or without.
  for (const std::string& bytes : {std::string(limit + 1, 'x'), "\"" + std::string(limit + 1, 'x') + "\""}) {
    files.addFile("CFG", bytes);
    channels.openChannel("CFG", 1, ChannelMode::input);
    EXPECT_EQ(errorOf([&] { channels.readItem(1); }), 14);
    channels.closeAll();
  }
}

TEST_F(ChannelsTest, InputIsReadThroughA512ByteBuffer) {
  std::string bytes;
  while (bytes.size() < 1300) bytes += "item,";
  bytes.resize(1300);  // ends in "it"
  files.addFile("CFG", bytes);
  channels.openChannel("CFG", 1, ChannelMode::input);
  EXPECT_EQ(channels.readItem(1), "item");
  // The first item takes five bytes, but a whole block was fetched for it with one request.
  EXPECT_EQ(files.readRequests, 1);
  int items = 1;
  while (!channels.atEnd(1)) {
    channels.readItem(1);
    ++items;
  }
  // The 1300 bytes hold "item," 260 times at five bytes each. The last comma ends item 260, and no
  // empty item follows it.
  EXPECT_EQ(items, 260);
  // The blocks hold 512, 512 and 276 bytes. More requests would mean that the buffer is not used
  // to the full.
  EXPECT_LE(files.readRequests, 4);  // three blocks and the read that meets the end
}

TEST_F(ChannelsTest, AtEndOnByteReadAndOutputChannels) {
  files.addFile("LOG", std::string(100, 'x'));
  channels.openChannel("LOG", 1, ChannelMode::byteRead);
  channels.openChannel("OUT", 2, ChannelMode::output);
  // An output channel has no end to ask for, so the question itself is refused.
  EXPECT_EQ(errorOf([&] { channels.atEnd(2); }), 54);
  char block[100];
  EXPECT_FALSE(channels.atEnd(1));
  channels.readBytes(1, block, 100);
  EXPECT_FALSE(channels.atEnd(1));  // got every byte it asked for
  // The position is behind the last byte, so even one byte cannot be delivered. This short read is
  // what turns atEnd true.
  channels.readBytes(1, block, 1);
  EXPECT_TRUE(channels.atEnd(1));
  // Setting a position clears the end noted by the short read.
  channels.seekChannel(1, 1);
  EXPECT_FALSE(channels.atEnd(1));
}

TEST_F(ChannelsTest, ChannelLengthInEachMode) {
  files.addFile("LOG", std::string(3000, 'x'));
  channels.openChannel("LOG", 1, ChannelMode::byteRead);
  // Both readers see the full length, whatever their mode.
  channels.openChannel("LOG", 2, ChannelMode::input);
  channels.openChannel("OUT", 3, ChannelMode::output);
  EXPECT_EQ(channels.channelLength(1), 3000u);
  EXPECT_EQ(channels.channelLength(2), 3000u);
  // Five bytes are far below a block, so they wait in the channel's buffer and the file is still
  // empty.
  put(3, "hello");
  EXPECT_EQ(channels.channelLength(3), 5u);  // waiting output is written out first
  // The single write request was made by channelLength, as nothing else has emptied the buffer.
  EXPECT_EQ(files.writeRequests, 1);
}

TEST_F(ChannelsTest, SeekChannel) {
  files.addFile("LOG", "0123456789");
  channels.openChannel("LOG", 1, ChannelMode::byteRead);
  // Positions count from 1, so 0 and everything below it are refused.
  EXPECT_EQ(errorOf([&] { channels.seekChannel(1, 0); }), 63);
  EXPECT_EQ(errorOf([&] { channels.seekChannel(1, -1); }), 63);
  char block[4];
  // Position 4 is the fourth byte, which is the digit 3 because the digits start at 0.
  channels.seekChannel(1, 4);
  channels.readBytes(1, block, 4);
  EXPECT_EQ(std::string(block, 4), "3456");
  channels.seekChannel(1, 50);  // beyond the end is accepted
  std::string far(4, 'Q');
  channels.readBytes(1, far.data(), far.size());
  EXPECT_EQ(far, std::string(4, '\0'));
  // The read at position 50 of a ten-byte file got nothing: the block was filled with zeros and
  // the end was noted.
  EXPECT_TRUE(channels.atEnd(1));

  files.addFile("CFG", "abc,def\r\n");
  channels.openChannel("CFG", 2, ChannelMode::input);
  EXPECT_EQ(channels.readItem(2), "abc");
  // The whole file is already in the buffer and the reader stands behind the comma. The seek has
  // to drop that state, so that reading starts again at the second byte, b.
  channels.seekChannel(2, 2);
  EXPECT_EQ(channels.readItem(2), "bc");

  // An output channel writes a new file in order from its start: no position can be set.
  channels.openChannel("OUT", 3, ChannelMode::output);
  put(3, "abc");
  // Position 4 is where the next byte would go after "abc", and even that is refused.
  EXPECT_EQ(errorOf([&] { channels.seekChannel(3, 4); }), 63);
  EXPECT_EQ(errorOf([&] { channels.seekChannel(3, 1); }), 63);
}

TEST_F(ChannelsTest, ReadBytesMakesOneRequestAndZeroFillsAShortRead) {
  std::string log;
  // A run of changing letters makes a shifted or repeated read visible, which a single repeated
  // byte would hide.
  for (int i = 0; i < 100; ++i) log += static_cast<char>('A' + i % 26);
  files.addFile("LOG", log);
  channels.openChannel("LOG", 1, ChannelMode::byteRead);
  channels.seekChannel(1, 1);
  std::string tail(15000, 'Q');
  // The count is taken after the open and the seek, so the difference belongs to readBytes alone.
  int before = files.readRequests;
  channels.readBytes(1, tail.data(), tail.size());
  EXPECT_EQ(files.readRequests, before + 1);
  // The 100 bytes of the file come first, and the other 14900 of the 15000 are zeros.
  EXPECT_EQ(tail, log + std::string(14900, '\0'));
  EXPECT_TRUE(channels.atEnd(1));
  // The position moved on by the 100 bytes read, so a further read finds nothing.
  std::string again(10, 'Q');
  channels.readBytes(1, again.data(), again.size());
  EXPECT_EQ(again, std::string(10, '\0'));
}

TEST_F(ChannelsTest, ReadBytesOfAFullBlockKeepsMoreSet) {
  std::string log(20000, '-');
  // The two markers stand at the first and last bytes of the wanted tail: 20000 less 15000 is
  // offset 5000, which is position 5001 when counted from 1.
  log.replace(5000, 5, "FIRST");
  log.replace(19995, 5, "LAST.");
  files.addFile("LOG", log);
  channels.openChannel("LOG", 1, ChannelMode::byteRead);
  channels.seekChannel(1, 5001);
  std::string tail(15000, 'Q');
  channels.readBytes(1, tail.data(), tail.size());
  EXPECT_EQ(tail, log.substr(5000));
  // The read stopped exactly at the end of the file but got all it asked for, so the end has not
  // been noticed.
  EXPECT_FALSE(channels.atEnd(1));
}

TEST_F(ChannelsTest, ReadBytesOnlyOnByteReadChannels) {
  files.addFile("CFG", "x");
  channels.openChannel("CFG", 1, ChannelMode::input);
  channels.openChannel("OUT", 2, ChannelMode::output);
  char block[1];
  // Input channels read through a buffer of items, so a raw read is refused there with the same 54
  // as on an output channel.
  EXPECT_EQ(errorOf([&] { channels.readBytes(1, block, 1); }), 54);
  EXPECT_EQ(errorOf([&] { channels.readBytes(2, block, 1); }), 54);
}

TEST_F(ChannelsTest, OutputReachesTheFileIn512ByteBlocks) {
  channels.openChannel("OUT", 1, ChannelMode::output);
  put(1, std::string(511, 'a'));
  // One byte is missing from a full block of 512, so nothing has been written.
  EXPECT_EQ(files.writeRequests, 0);
  put(1, "b");
  // The 512th byte completes the block, and it is written at once without waiting for the next
  // byte.
  EXPECT_EQ(files.writeRequests, 1);
  put(1, std::string(1000, 'c'));
  // Of the 1000 bytes 512 go out as the second block, and 488 wait.
  EXPECT_EQ(files.writeRequests, 2);
  channels.closeAll();
  // Closing writes the remaining 488 bytes as the third and last request.
  EXPECT_EQ(files.writeRequests, 3);
  channels.commitOutputs();
  EXPECT_EQ(files.contents("OUT"), std::string(511, 'a') + "b" + std::string(1000, 'c'));
}

TEST_F(ChannelsTest, CloseAllWithNothingOpenDoesNothing) {
  channels.closeAll();
  EXPECT_EQ(files.writeRequests, 0);
  EXPECT_TRUE(files.paths().empty());
}

TEST_F(ChannelsTest, DiskFullInCloseAllReleasesTheChannelAndStopsThere) {
  channels.openChannel("ONE", 1, ChannelMode::output);
  channels.openChannel("TWO", 2, ChannelMode::output);
  channels.openChannel("THREE", 3, ChannelMode::output);
  put(1, "12345");
  put(2, "12345");
  put(3, "12345");
  // There is room for the five bytes of the first file, but not for the ten of the first two.
  files.writeCapacity = 7;
  // Channels are closed in the order of their numbers. The first is written and closed, the second
  // meets the full disk, and the third is not touched.
  EXPECT_EQ(errorOf([&] { channels.closeAll(); }), 61);
  EXPECT_FALSE(channels.isOpen(1));
  // The failing channel is let go as well, so closing again does not meet the same failure.
  EXPECT_FALSE(channels.isOpen(2));
  EXPECT_TRUE(channels.isOpen(3));
  files.writeCapacity = 100;
  // With room again, a second call takes up the one channel still open, and its waiting bytes are
  // not lost.
  channels.closeAll();
  EXPECT_FALSE(channels.isOpen(3));
  // The three requests are the first file's write, the refused one and the third file's write. The
  // second file is not tried again.
  EXPECT_EQ(files.writeRequests, 3);
}

TEST_F(ChannelsTest, DiskFullWhileWritingClosesTheChannel) {
  channels.openChannel("OUT", 1, ChannelMode::output);
  files.writeCapacity = 100;
  // 600 bytes overfill the buffer, so the first block of 512 is written inside putBytes and meets
  // the limit of 100.
  EXPECT_EQ(errorOf([&] { put(1, std::string(600, 'x')); }), 61);
  EXPECT_FALSE(channels.isOpen(1));
  // The number can be used again at once, without a call of closeAll.
  EXPECT_EQ(channels.freeChannel(), 1);
}

TEST_F(ChannelsTest, OutputReplacesTheTargetOnlyOnCommit) {
  // The old contents are much longer than the new, so a file overwritten in place without being
  // cut would show its old tail.
  files.addFile("NEWS.BBS", std::string(3000, 'o'));
  channels.openChannel("NEWS.BBS", 1, ChannelMode::output);
  put(1, "new\r\n");
  channels.closeAll();
  // Closing finishes the new contents but leaves the target alone. The replacement belongs to
  // commitOutputs.
  EXPECT_EQ(files.contents("NEWS.BBS"), std::string(3000, 'o'));
  channels.commitOutputs();
  EXPECT_EQ(files.contents("NEWS.BBS"), "new\r\n");
  // No second file may be left beside the target after the commit.
  EXPECT_EQ(files.paths(), std::vector<std::string>{"NEWS.BBS"});
}

TEST_F(ChannelsTest, NothingPrintedLeavesAnEmptyFileAfterCommit) {
  files.addFile("NEWS.BBS", std::string(3000, 'o'));
  channels.openChannel("NEWS.BBS", 1, ChannelMode::output);
  channels.closeAll();
  channels.commitOutputs();
  // Opening for output is enough to replace the target: the 3000 old bytes are gone though nothing
  // was put.
  EXPECT_EQ(files.contents("NEWS.BBS"), "");
}

TEST_F(ChannelsTest, DiscardedOutputLeavesTargetsAsTheyWere) {
  files.addFile("NEWS.CLR", "old");
  channels.openChannel("NEWS.CLR", 1, ChannelMode::output);
  channels.openChannel("NEWS.BBS", 2, ChannelMode::output);
  put(1, "new");
  put(2, "new");
  // The channels are let go first, without a commit, and then their outputs are thrown away.
  channels.releaseAll();
  channels.discardOutputs();
  EXPECT_EQ(files.contents("NEWS.CLR"), "old");
  // NEWS.BBS did not exist before the run, so it must not exist afterwards either, not even empty.
  EXPECT_EQ(files.paths(), std::vector<std::string>{"NEWS.CLR"});
}

// A fault of the medium in a read, a size, a write or a close raises the number of its kind;
// only a full disk gives up the channel at once.
TEST_F(ChannelsTest, TransferFaultsRaiseTheNumberOfTheirKind) {
  using Operation = MemoryFileSystem::Operation;
  struct Case {
    Operation operation;
    FaultKind fault;
    int expected;
  };
  // The number depends on the operation as well as on the kind of fault: a lock conflict is 70 in
  // a read but 75 in a write.
  const std::vector<Case> cases{
      {Operation::read, FaultKind::ioError, 57},
      {Operation::read, FaultKind::lockConflict, 70},
      {Operation::read, FaultKind::other, 75},
      {Operation::size, FaultKind::ioError, 57},
      {Operation::write, FaultKind::deviceFault, 25},
      {Operation::write, FaultKind::ioError, 57},
      {Operation::write, FaultKind::outOfMemory, 7},
      {Operation::close, FaultKind::ioError, 57},
      {Operation::close, FaultKind::accessRefused, 75},
      // A write is never refused as held (70): bytes of it may have been taken, so it cannot
      // be made again.
      {Operation::write, FaultKind::lockConflict, 75},
      {Operation::write, FaultKind::writeProtected, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "operation " << static_cast<int>(c.operation) << ", expected " << c.expected);
    MemoryFileSystem faulty;
    ChannelTable table(faulty, commitFakes.system());
    faulty.addFile("CFG", "a,b\r\n");
    faulty.addFile("LOG", "0123456789");
    table.openChannel("CFG", 1, ChannelMode::input);
    table.openChannel("LOG", 2, ChannelMode::byteRead);
    table.openChannel("OUT", 3, ChannelMode::output);
    // The bytes stay in the buffer for now, so the write happens at the operation under test.
    table.putBytes(table.channel(3), "bytes");
    // The fault is armed after the opens, so that they cannot use it up.
    faulty.failNext(c.operation, c.fault);
    char block[4];
    switch (c.operation) {
      case Operation::read:
        EXPECT_EQ(errorOf([&] { table.readItem(1); }), c.expected);
        // An armed fault strikes once. The read above used it, so it is set again for the byteRead
        // channel.
        faulty.failNext(c.operation, c.fault);
        EXPECT_EQ(errorOf([&] { table.readBytes(2, block, 4); }), c.expected);
        // The item is read from the start of the file, so the failed attempt lost no byte and can
        // be repeated.
        EXPECT_EQ(table.readItem(1), "a") << "a failed read leaves the channel where it was";
        break;
      case Operation::size: EXPECT_EQ(errorOf([&] { table.channelLength(2); }), c.expected); break;
      case Operation::write:
        // Asking an output channel for its length writes the waiting bytes first, and that write
        // meets the fault.
        EXPECT_EQ(errorOf([&] { table.channelLength(3); }), c.expected);
        EXPECT_TRUE(table.isOpen(3)) << "only a full disk gives up the channel";
        break;
      case Operation::close:
        // Channel 1 has the lowest number and is closed first, so it takes the fault, and closing
        // stops there.
        EXPECT_EQ(errorOf([&] { table.closeAll(); }), c.expected);
        EXPECT_FALSE(table.isOpen(1)) << "the failing channel is released";
        EXPECT_TRUE(table.isOpen(2)) << "the later channels stay open";
        break;
      default: break;
    }
  }
}

// Both outputs are put in place, or neither: a failure at any step of the commit leaves both
// targets as they were. Only a commit that waited in vain for another run's may be made again.
TEST_F(ChannelsTest, AFailedCommitStepLeavesEveryTargetAsItWas) {
  using Operation = MemoryFileSystem::Operation;
  // The passing count says how many operations of that sort succeed before the fault strikes. With
  // 1, the first replacement goes through and the second fails.
  struct Case {
    const char* step;
    Operation operation;
    int passing;
    FaultKind fault;
    int expected;
  };
  // When the second replacement or the sync fails, files have already been replaced, so the commit
  // must take them back. A failed lock or first replacement leaves nothing to undo.
  const std::vector<Case> cases{
      {"the lock, held by another run", Operation::lock, 0, FaultKind::lockConflict, 70},
      {"the first replacement", Operation::replace, 0, FaultKind::ioError, 57},
      {"the second replacement", Operation::replace, 1, FaultKind::accessRefused, 75},
      {"the second replacement, on a medium now read-only", Operation::replace, 1, FaultKind::writeProtected, 75},
      {"the sync of the directory", Operation::syncDirectory, 0, FaultKind::ioError, 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    MemoryFileSystem faulty;
    ChannelTable table(faulty, commitFakes.system());
    // One target exists and the other does not. Undoing the commit therefore has to restore old
    // contents in one place and leave no file in the other.
    faulty.addFile("NEWS.CLR", "old color");  // the ".bbs" file does not exist yet
    table.openChannel("NEWS.CLR", 1, ChannelMode::output);
    table.openChannel("NEWS.BBS", 2, ChannelMode::output);
    table.putBytes(table.channel(1), "new color");
    table.putBytes(table.channel(2), "new plain");
    table.closeAll();
    // The outputs are already closed, so the fault can strike only within the commit.
    faulty.failNext(c.operation, c.fault, c.passing);
    EXPECT_EQ(errorOf([&] { table.commitOutputs(); }), c.expected);
    EXPECT_EQ(faulty.contents("NEWS.CLR"), "old color");
    // nullopt means that there is no file at all, while an empty file would give an empty string.
    EXPECT_EQ(faulty.contents("NEWS.BBS"), std::nullopt);
    // The armed fault is spent, so a second commit gets the lock. It still has both outputs ready
    // and puts them in place.
    if (c.expected == 70) {
      table.commitOutputs();
      EXPECT_EQ(faulty.contents("NEWS.CLR"), "new color");
      EXPECT_EQ(faulty.contents("NEWS.BBS"), "new plain");
    }
    // Discarding clears what a failed commit still held, but must not take away files that a
    // successful one has put in place.
    table.discardOutputs();
    std::vector<std::string> left =
        c.expected == 70 ? std::vector<std::string>{"NEWS.BBS", "NEWS.CLR"} : std::vector<std::string>{"NEWS.CLR"};
    EXPECT_EQ(faulty.paths(), left);
  }
}

// Once a write or the close of an output failed, no later commit puts anything in place, even
// when the closing is made again and finds nothing left to write.
TEST_F(ChannelsTest, AnOutputWhoseWriteFailedIsNeverCommitted) {
  using Operation = MemoryFileSystem::Operation;
  // The write and the close are separate steps at the end of an output, and a failure in either
  // must block the commit.
  for (Operation failing : {Operation::write, Operation::close}) {
    SCOPED_TRACE(failing == Operation::write ? "the last write" : "the close");
    MemoryFileSystem faulty;
    ChannelTable table(faulty, commitFakes.system());
    faulty.addFile("NEWS.CLR", "old color");
    faulty.addFile("NEWS.BBS", "old plain");
    table.openChannel("NEWS.CLR", 1, ChannelMode::output);
    table.openChannel("NEWS.BBS", 2, ChannelMode::output);
    table.putBytes(table.channel(1), "new color");
    // Of the 600 bytes 512 are written here, before the fault is armed, and 88 wait. Each file
    // then has one write and one close to come.
    table.putBytes(table.channel(2), std::string(600, 'p'));  // one block written, the rest at the close
    // The ".clr" file's own write and close pass; the ".bbs" file's fail.
    faulty.failNext(failing, FaultKind::ioError, 1);
    EXPECT_EQ(errorOf([&] { table.closeAll(); }), 57);
    // The first call let go of the channel that failed, so this one raises nothing. That success
    // must not hide the earlier failure.
    table.closeAll();
    // The commit raises the number of the earlier fault. The first file was finished without
    // error, but it is held back too, since the outputs go in place together.
    EXPECT_EQ(errorOf([&] { table.commitOutputs(); }), 57);
    EXPECT_EQ(faulty.contents("NEWS.CLR"), "old color");
    EXPECT_EQ(faulty.contents("NEWS.BBS"), "old plain");
    table.discardOutputs();
    EXPECT_EQ(faulty.paths(), (std::vector<std::string>{"NEWS.BBS", "NEWS.CLR"}));
  }
}

TEST_F(ChannelsTest, AnOutputInADirectoryThatRefusesNewFilesIsRewrittenInPlaceAtTheCommit) {
  files.addFile("BBS/NEWS.CLR", "old color");
  // The directory refuses new entries, while the file in it can still be written. Replacement
  // through a new file is therefore impossible.
  files.entry("BBS")->readOnly = true;
  channels.openChannel("BBS/NEWS.CLR", 1, ChannelMode::output);
  EXPECT_TRUE(channels.rewritesInPlace(1));
  EXPECT_EQ(errorOf([&] { channels.openChannel("BBS/NEWS.BBS", 2, ChannelMode::output); }), 75)
      << "a new file cannot be created there at all";
  put(1, "new color");
  channels.closeAll();
  // Even an output that rewrites its target in place leaves the old contents alone until the
  // commit.
  EXPECT_EQ(files.contents("BBS/NEWS.CLR"), "old color");
  channels.commitOutputs();
  EXPECT_EQ(files.contents("BBS/NEWS.CLR"), "new color");
  EXPECT_EQ(files.paths(), (std::vector<std::string>{"BBS", "BBS/NEWS.CLR"}));
}

// What a failure says: the path as resolved, what was being done, and why, in the system's
// words or in words of its own where the file system gives none.
TEST_F(ChannelsTest, FailuresNameThePathWhatWasDoneAndWhy) {
  // The act function raises the error, and detail is the whole text expected from it.
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&)> arrange;
    std::function<void(ChannelTable&)> act;
    std::string detail;
  };
  // The path and mode are captured by value because the returned function runs long after this
  // call has ended.
  auto open = [](const std::string& path, ChannelMode mode) {
    return [path, mode](ChannelTable& table) { table.openChannel(path, 1, mode); };
  };
  // The resolved path is shown with slashes, so D\F appears as D/F. Control bytes are shown
  // escaped, but positions count the bytes as given: in D/A, 0x7f, | the bar is byte 5, although
  // 0x7f takes four characters in the text. The 0x7f byte itself is allowed.
  const std::vector<Case> cases = {
      {"missing file", [](MemoryFileSystem&) {}, open("D\\F", ChannelMode::input),
       "D/F: cannot open for reading: No such file or directory"},
      {"missing directory, output", [](MemoryFileSystem& fs) { fs.remove("D"); }, open("D/F", ChannelMode::output),
       "D/F: cannot create: No such file or directory"},
      {"directory, output", [](MemoryFileSystem& fs) { fs.addDirectory("D/F"); }, open("D/F", ChannelMode::output),
       "D/F: cannot replace: Is a directory"},
      {"device", [](MemoryFileSystem& fs) { fs.addDevice("D/F"); }, open("D/F", ChannelMode::byteRead),
       "D/F: cannot open for reading: not a regular file"},
      {"held",
       [](MemoryFileSystem& fs) {
         fs.addFile("D/F", "x");
         fs.entry("D/F")->heldRefusals = -1;
       },
       open("D/F", ChannelMode::input), "D/F: cannot open for reading: held by another process"},
      {"read-only medium, create", [](MemoryFileSystem& fs) { fs.readOnlyMedium = true; },
       open("D/F", ChannelMode::byteRead), "D/F: cannot create: Read-only file system"},
      {"forbidden byte", [](MemoryFileSystem&) {}, open("D/A\x7f|B", ChannelMode::input),
       "D/A\\x7f|B: \"|\" at byte 5 cannot stand in a file name"},
      {"control byte", [](MemoryFileSystem&) {}, open("D\nF", ChannelMode::input),
       "D\\nF: \"\\n\" at byte 2 cannot stand in a file name"},
      {"device name", [](MemoryFileSystem&) {}, open("com1:x", ChannelMode::output), "com1:x: names a device"},
      {"second output on one file", [](MemoryFileSystem&) {},
       [](ChannelTable& table) {
         // The two spellings resolve to one file, and the message names the channel that already
         // holds it.
         table.openChannel("D/F", 1, ChannelMode::output);
         table.openChannel("D\\F", 2, ChannelMode::output);
       },
       "D/F: already open on channel 1"},
      {"write", [](MemoryFileSystem& fs) { fs.failNext(MemoryFileSystem::Operation::write, FaultKind::ioError); },
       [](ChannelTable& table) {
         table.openChannel("D/F", 1, ChannelMode::output);
         table.putBytes(table.channel(1), "x");
         // The single byte is still in the buffer after putBytes, so the write fails in here.
         table.closeAll();
       },
       "D/F: cannot write: Input/output error"},
      {"commit", [](MemoryFileSystem& fs) { fs.failNext(MemoryFileSystem::Operation::replace, FaultKind::other); },
       [](ChannelTable& table) {
         table.openChannel("D/F", 1, ChannelMode::output);
         // Nothing was put, but the commit still has to replace the target and so meets the fault.
         table.closeAll();
         table.commitOutputs();
       },
       "D/F: cannot replace: failed; D/F keeps its old contents"},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fresh;
    // The directory is added before arrange runs, so that a case can remove it or add a device to
    // it.
    fresh.addDirectory("D");
    c.arrange(fresh);
    ChannelTable table(fresh, commitFakes.system());
    EXPECT_EQ(detailOf([&] { c.act(table); }), c.detail) << c.what;
  }
}

// A file system whose opens for reading are refused with a given fault, as the real one
// refuses them: with the system's error number, a holder or a reason of its own.
class RefusingFileSystem : public MemoryFileSystem {
 public:
  // While this is empty, opens go to the in-memory file system as usual.
  std::optional<FileFault> refusal;

  std::unique_ptr<FileReader> openForReading(const std::string& path, bool createIfMissing) override {
    // A copy is thrown and the refusal stays set, so each further open for reading is refused as
    // well.
    if (refusal) throw *refusal;
    return MemoryFileSystem::openForReading(path, createIfMissing);
  }
};

// The system's own words (from the platform) are shown escaped; a fault without words "failed".
TEST_F(ChannelsTest, TheReasonOfAFaultIsTheSystemsWordsEscaped) {
  struct Case {
    FileFault fault;
    std::string reason;
  };
  // Words given with the fault are used as they are, with no text made from EPERM. The escape byte
  // is shown as \x1b, so that it cannot act on a terminal.
  const std::vector<Case> cases = {
      {FileFault(FaultKind::accessRefused, EPERM, 0, "owned by another user"), "owned by another user"},
      {FileFault(FaultKind::accessRefused, 0, 0, "a\x1b[2Jb"), "a\\x1b[2Jb"},
      {FileFault(FaultKind::other), "failed"},
  };
  for (const Case& c : cases) {
    RefusingFileSystem refusing;
    refusing.refusal = c.fault;
    ChannelTable table(refusing, commitFakes.system());
    EXPECT_EQ(detailOf([&] { table.openChannel("LOG", 1, ChannelMode::byteRead); }),
              "LOG: cannot open for reading: " + c.reason);
  }
}

}  // namespace
}  // namespace quillmar
