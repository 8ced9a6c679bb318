// SPDX-License-Identifier: ISC
// printing.h -- printing items to a channel by the column rules
#pragma once

#include <initializer_list>
#include <string_view>
#include <variant>

#include "runtime/channels.h"
#include "runtime/text.h"

namespace quillmar {

/// The item that moves a channel's output to a column.
struct TabTo {
  int column;
};

/// One item of a printed line: the bytes of a text (viewed, not copied: the text must outlive
/// the call) or a move to a column.
using PrintItem = std::variant<std::string_view, TabTo>;

/// Writes the items to an output channel with nothing between them, then CR LF when endsLine
/// is set. The channel's column follows every byte: CR returns it to 1, bytes from 0x20 up
/// advance it (wrapping after 256), other control bytes leave it. No line is ever broken.
/// Raises 52 for a number with no channel, 54 for a channel not opened for output.
void printItems(ChannelTable& channels, ChannelNumber number, std::initializer_list<PrintItem> items, bool endsLine);

}  // namespace quillmar
