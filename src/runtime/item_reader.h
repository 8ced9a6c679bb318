// SPDX-License-Identifier: ISC
// item_reader.h -- the text items of a configuration file: commas, line ends and quotes
#pragma once

#include <cstddef>
#include <string_view>

#include "runtime/text.h"

namespace quillmar {

class ChannelTable;
struct FileChannel;

/// An input channel's bytes as a text item is read from them, one looked at before it is taken.
class ItemBytes {
 public:
  static constexpr int kEndOfData = -1;

  ItemBytes(ChannelTable& table, FileChannel& input) : table_(table), input_(input) {}

  /// The next byte (0 to 255) without taking it, or kEndOfData at the end of the data.
  int peek();

  /// Takes the byte that peek answered, or that many bytes of the run.
  void take(std::size_t count = 1);

  /// The bytes from the next one on that the channel holds already, up to the first that an
  /// item must decide on alone (a NUL byte, and a comma, CR or LF in a plain item, a double
  /// quote in a quoted one), a Ctrl-Z or the end of what it holds; not taken. Empty at the end
  /// of the data.
  std::string_view run(bool quoted);

  /// Told each time an LF that ends no line is dropped from an item, as in a text whose lines
  /// end in LF alone.
  void droppedLineFeed();

 private:
  ChannelTable& table_;
  FileChannel& input_;
};

/// The longest text item readTextItem hands out.
inline constexpr std::size_t kMaxItemLength = 1 << 20;

/// Reads the next text item: up to a comma or a CR (an LF alone is dropped, and so is a CR
/// right after it), or between double quotes, line ends and commas included; NUL bytes are
/// dropped. The value loses its leading spaces and tabs, and a plain value its trailing
/// spaces. A comma or line end that ends the item is taken with it. Raises 62 when nothing
/// but spaces remains, and 14 for an item longer than kMaxItemLength; the failure's detail
/// says which ("the file ends", "only spaces before the end of the file", "longer than
/// 1048576 bytes").
Text readTextItem(ItemBytes& bytes);

}  // namespace quillmar
