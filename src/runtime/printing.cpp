#include "runtime/printing.h"

#include "runtime/run_error.h"

namespace quillmar {

namespace {

int columnAfter(int column, unsigned char byte) {
  if (byte == '\r') return 1;
  if (byte < 0x20) return column;
  return column == 256 ? 1 : column + 1;
}

void printText(ChannelTable& channels, FileChannel& channel, const Text& text) {
  if (channel.mode != ChannelMode::output) {
    if (text.empty()) return;
    throw RunError(ErrorNumber::badFileMode, channel.number);
  }
  for (char byte : text) channel.column = columnAfter(channel.column, static_cast<unsigned char>(byte));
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
    if (const Text* text = std::get_if<Text>(&item)) {
      printText(channels, channel, *text);
    } else {
      printText(channels, channel, tabSpacing(channel, std::get<TabTo>(item).column));
    }
  }
  if (endsLine) printText(channels, channel, "\r\n");
}

}  // namespace quillmar
