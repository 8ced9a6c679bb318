// SPDX-License-Identifier: ISC
// item_reader.cpp -- reads one text item: up to a comma or a line end, or between quotes
#include "runtime/item_reader.h"

#include <algorithm>

#include "runtime/channels.h"
#include "runtime/run_error.h"

namespace quillmar {

namespace {

constexpr int kEndOfData = ItemBytes::kEndOfData;
constexpr char kCtrlZ = 0x1A;  // ends the data, as the end of the file does

int takeByte(ItemBytes& bytes) {
  int byte = bytes.peek();
  if (byte != kEndOfData) bytes.take();
  return byte;
}

// After a CR, an LF that follows belongs to the same line end.
void endLine(ItemBytes& bytes) {
  if (bytes.peek() == '\n') bytes.take();
}

[[noreturn]] void refuseLongItem() {
  throw RunError(ErrorNumber::outOfStringSpace, 0, "longer than " + std::to_string(kMaxItemLength) + " bytes");
}

// How many more bytes the item may take: an item longer than the limit is refused (an opening
// quote, which is not part of the value, does not count).
std::size_t roomLeft(const Text& collected) {
  std::size_t quote = (!collected.empty() && collected[0] == '"') ? 1 : 0;
  return kMaxItemLength - (collected.size() - quote);
}

// Adds a byte to an item.
void appendToItem(Text& collected, int byte) {
  if (roomLeft(collected) == 0) refuseLongItem();
  collected += static_cast<char>(byte);
}

// Adds the ordinary bytes that follow, up to the next byte to be decided on alone, in one
// piece, and takes them. The item is refused at the byte that would pass the limit, that byte
// taken, as appendToItem refuses it.
void appendRun(Text& collected, ItemBytes& bytes, bool quoted) {
  std::string_view run = bytes.run(quoted);
  std::size_t room = roomLeft(collected);
  if (run.size() > room) {
    collected.append(run.substr(0, room));
    bytes.take(room + 1);
    refuseLongItem();
  }
  collected.append(run);
  bytes.take(run.size());
}

// Everything up to the closing quote belongs to the item, line ends included; then the
// spaces, and the comma or the line end, that follow it.
Text collectQuoted(ItemBytes& bytes) {
  Text collected = "\"";
  for (int byte = takeByte(bytes); byte != kEndOfData && byte != '"'; byte = takeByte(bytes)) {
    if (byte != '\0') appendToItem(collected, byte);
    appendRun(collected, bytes, true);
  }
  while (bytes.peek() == ' ') bytes.take();
  int following = bytes.peek();
  if (following == ',') {
    bytes.take();
  } else if (following == '\r') {
    bytes.take();
    endLine(bytes);
  }
  return collected;
}

// A comma or a CR ends the item; a lone LF, a CR directly after it and NUL bytes are dropped.
Text collectPlain(ItemBytes& bytes, int byte) {
  Text collected;
  bool afterLineFeed = false;
  for (; byte != kEndOfData && byte != ','; byte = takeByte(bytes)) {
    if (byte == '\r' && !afterLineFeed) {
      endLine(bytes);
      break;
    }
    if (byte == '\n' || byte == '\r') {
      afterLineFeed = byte == '\n';
      if (afterLineFeed) bytes.droppedLineFeed();
      continue;
    }
    if (byte == '\0') continue;
    afterLineFeed = false;
    appendToItem(collected, byte);
    appendRun(collected, bytes, false);
  }
  return collected;
}

// The value of the collected bytes: leading spaces and tabs dropped, then either the quoted
// part or the rest less its trailing spaces.
Text itemValue(const Text& collected) {
  std::size_t first = collected.find_first_not_of(" \t");
  if (first == Text::npos) return Text();
  if (collected[first] == '"') {
    std::size_t closing = collected.find('"', first + 1);
    return collected.substr(first + 1, closing == Text::npos ? Text::npos : closing - first - 1);
  }
  std::size_t last = collected.find_last_not_of(' ');
  return collected.substr(first, last - first + 1);
}

}  // namespace

int ItemBytes::peek() { return ChannelTable::peekByte(input_); }

void ItemBytes::take(std::size_t count) { input_.next += count; }

std::string_view ItemBytes::run(bool quoted) {
  if (peek() == kEndOfData) return {};
  auto endsRun = [quoted](char byte) {
    if (byte == '\0' || byte == kCtrlZ) return true;
    return quoted ? byte == '"' : byte == ',' || byte == '\r' || byte == '\n';
  };
  const char* first = input_.buffer.data() + input_.next;
  const char* end = std::find_if(first, static_cast<const char*>(input_.buffer.data() + input_.fill), endsRun);
  return {first, static_cast<std::size_t>(end - first)};
}

void ItemBytes::droppedLineFeed() { input_.droppedLineFeed = true; }

Text readTextItem(ItemBytes& bytes) {
  int byte = takeByte(bytes);
  if (byte == kEndOfData) throw RunError(ErrorNumber::inputPastEnd, 0, "the file ends");
  while (byte == ' ') byte = takeByte(bytes);
  if (byte == kEndOfData) throw RunError(ErrorNumber::inputPastEnd, 0, "only spaces before the end of the file");
  return itemValue(byte == '"' ? collectQuoted(bytes) : collectPlain(bytes, byte));
}

}  // namespace quillmar
