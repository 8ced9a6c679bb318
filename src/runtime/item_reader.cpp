// SPDX-License-Identifier: ISC
// item_reader.cpp -- reads one text item: up to a comma or a line end, or between quotes
#include "runtime/item_reader.h"

#include "runtime/channels.h"
#include "runtime/run_error.h"

namespace quillmar {

namespace {

constexpr int kEndOfData = ItemBytes::kEndOfData;

int takeByte(ItemBytes& bytes) {
  int byte = bytes.peek();
  if (byte != kEndOfData) bytes.take();
  return byte;
}

// After a CR, an LF that follows belongs to the same line end.
void endLine(ItemBytes& bytes) {
  if (bytes.peek() == '\n') bytes.take();
}

// Adds a byte to an item, refusing an item longer than the limit (an opening quote, which
// is not part of the value, does not count).
void appendToItem(Text& collected, int byte) {
  std::size_t quote = (!collected.empty() && collected[0] == '"') ? 1 : 0;
  if (collected.size() - quote >= kMaxItemLength) {
    throw RunError(ErrorNumber::outOfStringSpace, 0, "longer than " + std::to_string(kMaxItemLength) + " bytes");
  }
  collected += static_cast<char>(byte);
}

// Everything up to the closing quote belongs to the item, line ends included; then the
// spaces, and the comma or the line end, that follow it.
Text collectQuoted(ItemBytes& bytes) {
  Text collected = "\"";
  for (int byte = takeByte(bytes); byte != kEndOfData && byte != '"'; byte = takeByte(bytes)) {
    if (byte != '\0') appendToItem(collected, byte);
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

void ItemBytes::take() { ++input_.next; }

void ItemBytes::droppedLineFeed() { input_.droppedLineFeed = true; }

Text readTextItem(ItemBytes& bytes) {
  int byte = takeByte(bytes);
  if (byte == kEndOfData) throw RunError(ErrorNumber::inputPastEnd, 0, "the file ends");
  while (byte == ' ') byte = takeByte(bytes);
  if (byte == kEndOfData) throw RunError(ErrorNumber::inputPastEnd, 0, "only spaces before the end of the file");
  return itemValue(byte == '"' ? collectQuoted(bytes) : collectPlain(bytes, byte));
}

}  // namespace quillmar
