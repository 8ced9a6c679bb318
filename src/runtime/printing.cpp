// SPDX-License-Identifier: ISC
// printing.cpp -- printing items to a channel by the column rules
#include "runtime/printing.h"

#include <algorithm>
#include <cstring>

#include "runtime/run_error.h"

namespace quillmar {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

// The column after the bytes: a CR returns to column 1, every byte from 0x20 up moves one
// column on (after 256 comes 1 again), other control bytes leave the column where it is. Only
// the bytes after the last CR count, and those are counted without a branch, many at a time.
int columnAfter(int column, std::string_view bytes) {
  std::size_t lastReturn = bytes.rfind('\r');
  if (lastReturn != std::string_view::npos) {
    column = 1;
    bytes.remove_prefix(lastReturn + 1);
  }
  std::size_t shown = 0;
  for (char byte : bytes) shown += static_cast<std::size_t>(static_cast<unsigned char>(byte) >= 0x20);
  return static_cast<int>((static_cast<std::size_t>(column - 1) + shown) % 256) + 1;
}

// The bytes of one printed line, gathered on the stack and handed to the channel's buffer in
// one piece (a text longer than the gathering room goes on by itself), so that a line of a few
// items costs one copy into the channel rather than one per item. The bytes reach the channel
// in their order, as they would item by item.
class LineBytes {
 public:
  LineBytes(ChannelTable& channels, FileChannel& channel) : channels_(channels), channel_(channel) {}

  void add(std::string_view bytes) {
    if (bytes.size() > sizeof gathered_ - fill_) {
      handOn();
      if (bytes.size() > sizeof gathered_) {
        channels_.putBytes(channel_, bytes);
        return;
      }
    }
    std::memcpy(gathered_ + fill_, bytes.data(), bytes.size());
    fill_ += bytes.size();
  }

  void addSpaces(std::size_t count) {
    static constexpr char kSpaces[] = "                                                                ";
    for (std::size_t part = 0; count > 0; count -= part) {
      part = std::min(count, sizeof kSpaces - 1);
      add({kSpaces, part});
    }
  }

  // Hands the gathered bytes to the channel.
  void handOn() {
    channels_.putBytes(channel_, {gathered_, fill_});
    fill_ = 0;
  }

 private:
  ChannelTable& channels_;
  FileChannel& channel_;
  char gathered_[256];
  std::size_t fill_ = 0;
};

// A text's bytes; the column is followed only when a later tab of the line may need it.
void printText(LineBytes& line, FileChannel& channel, std::string_view text, bool followColumn) {
  if (channel.mode != ChannelMode::output) {
    if (text.empty()) return;
    throw RunError(ErrorNumber::badFileMode, channel.number);
  }
  if (followColumn) channel.column = columnAfter(channel.column, text);
  line.add(text);
}

// The spaces (after a line end when the column is already past the target) that bring the
// channel to the target column.
void printTab(LineBytes& line, FileChannel& channel, int target) {
  int wanted = target < 1 ? 1 : target;
  int column = ((wanted - 1) % channel.width) + 1;
  if (channel.column == column) return;
  if (channel.mode != ChannelMode::output) throw RunError(ErrorNumber::badFileMode, channel.number);
  if (channel.column > column) {
    line.add(kLineEnd);
    channel.column = 1;
  }
  line.addSpaces(static_cast<std::size_t>(column - channel.column));
  channel.column = column;
}

}  // namespace

// A line end puts the column back to 1 whatever came before it, so the texts of a line that
// ends after its last tab are written as they are, without looking at their bytes.
void printItems(ChannelTable& channels, ChannelNumber number, std::initializer_list<PrintItem> items, bool endsLine) {
  FileChannel& channel = channels.channel(number);
  if (channel.mode == ChannelMode::input) throw RunError(ErrorNumber::badFileMode, number);
  auto lastTab = std::find_if(std::rbegin(items), std::rend(items),
                              [](const PrintItem& item) { return std::holds_alternative<TabTo>(item); });
  const PrintItem* columnUnneeded = endsLine ? lastTab.base() : std::end(items);
  LineBytes line(channels, channel);
  for (const PrintItem* item = std::begin(items); item != std::end(items); ++item) {
    if (const std::string_view* text = std::get_if<std::string_view>(item)) {
      printText(line, channel, *text, item < columnUnneeded);
    } else {
      printTab(line, channel, std::get<TabTo>(*item).column);
    }
  }
  if (endsLine) printText(line, channel, kLineEnd, true);
  line.handOn();
}

}  // namespace quillmar
