// SPDX-License-Identifier: ISC
// printing.cpp -- printing items to a channel by the column rules
#include "runtime/printing.h"

#include "runtime/run_error.h"

namespace quillmar {

namespace {

// The column after the bytes: a CR returns to column 1, every byte from 0x20 up moves one
// column on (after 256 comes 1 again), other control bytes leave the column where it is.
int columnAfter(int column, std::string_view bytes) {
  std::size_t shown = 0;
  for (char byte : bytes) {
    if (static_cast<unsigned char>(byte) >= 0x20) {
      ++shown;
    } else if (byte == '\r') {
      column = 1;
      shown = 0;
    }
  }
  return static_cast<int>((static_cast<std::size_t>(column - 1) + shown) % 256) + 1;
}

void printText(ChannelTable& channels, FileChannel& channel, std::string_view text) {
  if (channel.mode != ChannelMode::output) {
    if (text.empty()) return;
    throw RunError(ErrorNumber::badFileMode, channel.number);
  }
  channel.column = columnAfter(channel.column, text);
  channels.putBytes(channel, text);
}

// The spaces (after a line end when the column is already past the target) that bring the
// channel to the target column.
Text tabSpacing(const FileChannel& channel, int target) {
  int wanted = target < 1 ? 1 : target;
  int column = ((wanted - 1) % channel.width) + 1;
  if (channel.column < column) return Text(static_cast<std::size_t>(column - channel.column), ' ');
  if (channel.column == column) return Text();
  return "\r\n" + Text(static_cast<std::size_t>(column - 1), ' ');
}

}  // namespace

void printItems(ChannelTable& channels, ChannelNumber number, std::initializer_list<PrintItem> items, bool endsLine) {
  FileChannel& channel = channels.channel(number);
  if (channel.mode == ChannelMode::input) throw RunError(ErrorNumber::badFileMode, number);
  for (const PrintItem& item : items) {
    if (const std::string_view* text = std::get_if<std::string_view>(&item)) {
      printText(channels, channel, *text);
    } else {
      printText(channels, channel, tabSpacing(channel, std::get<TabTo>(item).column));
    }
  }
  if (endsLine) printText(channels, channel, "\r\n");
}

}  // namespace quillmar
