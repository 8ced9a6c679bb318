// SPDX-License-Identifier: ISC
// channels.cpp -- the numbered file channels: their rules, their buffers and their bytes
#include "runtime/channels.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/diagnostic_lines.h"
#include "platform/path.h"
#include "runtime/faults.h"
#include "runtime/file_names.h"
#include "runtime/item_reader.h"
#include "runtime/run_error.h"

namespace quillmar {

namespace {

// Numbered channels live in an ordered map, and bytes pass between their users and the file system
// through a 512-byte buffer in each channel. Items are read through peekByte, which refills that
// buffer; byteRead channels bypass it and read straight into the caller's memory; output gathers
// in putBytes and leaves through writeOut. The new contents belong to outputs_ and a channel only
// points at them, so output channels must be closed or released before a commit or discard
// destroys what they point at. Faults of the file system are turned into RunErrors that carry the
// channel number.
constexpr char kCtrlZ = 0x1A;
constexpr int kEndOfData = ItemBytes::kEndOfData;

[[noreturn]] void raise(ErrorNumber number, ChannelNumber channel = 0, std::string detail = {}) {
  throw RunError(number, channel, std::move(detail));
}

}  // namespace

// Counts up from 1 to the first gap: with 1, 2 and 4 open it answers 3. With all 255 open it
// answers 256, which openChannel then refuses as a bad number.
ChannelNumber ChannelTable::freeChannel() const {
  ChannelNumber number = 1;
  while (channels_.contains(number)) ++number;
  return number;
}

// The reference stays good while other channels are opened or closed, since map nodes do not move,
// but it dangles once this channel is erased.
FileChannel& ChannelTable::channel(ChannelNumber number) {
  auto found = channels_.find(number);
  if (number < 1 || number > 255 || found == channels_.end()) raise(ErrorNumber::badFileNameOrNumber, number);
  return found->second;
}

void ChannelTable::openChannel(const Text& path, ChannelNumber number, ChannelMode mode, const Text& typed) {
  if (path.empty()) raise(ErrorNumber::badFileNameOrNumber, number, "empty file name");
  bool device = namesDevice(path);
  // A device name skips the byte check and is refused only after the number checks, so a bad or
  // already open number is reported first.
  std::size_t forbidden = device ? Text::npos : forbiddenByteAt(path);
  if (forbidden != Text::npos) raise(ErrorNumber::badFileName, number, forbiddenByteDetail(path, forbidden));
  // A number of -1 counts as an argument outside the range of the call (5), as a negative
  // count does for the text functions; other numbers outside 1 to 255 are bad numbers (52).
  if (number == -1) raise(ErrorNumber::illegalFunctionCall, number);
  if (number < 1 || number > 255) raise(ErrorNumber::badFileNameOrNumber, number);
  if (channels_.contains(number)) raise(ErrorNumber::fileAlreadyOpen, number);
  if (device) raise(ErrorNumber::deviceUnavailable, number, escapeBytes(path) + ": names a device");

  // The typed spelling is taken only when it differs from the path in nothing but letter case;
  // otherwise the path itself is opened.
  const Text& spelling = !typed.empty() && sameNameIgnoringCase(typed, path) ? typed : path;
  std::unique_ptr<FileReader> reader;
  std::unique_ptr<Replacement> replacement;
  try {
    if (mode == ChannelMode::output) {
      replacement = files_.openReplacement(spelling);
    } else {
      reader = files_.openForReading(spelling, mode == ChannelMode::byteRead);
    }
  } catch (const FileFault& fault) {
    const std::string tried = fault.path.empty() ? normalizePath(path) : fault.path;
    raise(openErrorNumber(fault.kind, mode), number, faultDetail(tried, openOperation(mode, fault.kind), fault));
  }
  const OpenedFile& opened = reader ? static_cast<const OpenedFile&>(*reader) : *replacement;
  // The identity is known only once the file is open, so the check comes after the open but before
  // the channel enters the table, where it would match itself. The new contents are not yet in
  // outputs_, so they must be discarded here.
  if (mode == ChannelMode::output) {
    try {
      refuseSecondOutput(path, number, opened);
    } catch (const RunError&) {
      replacement->discard();
      throw;
    }
  }

  FileChannel& channel = channels_[number];
  channel.number = number;
  channel.mode = mode;
  channel.path = opened.path();
  channel.identity = opened.identity();
  if (replacement) {
    channel.replacement = &outputs_.add(std::move(replacement));
  } else {
    channel.reader = std::move(reader);
  }
}

void ChannelTable::refuseSecondOutput(const Text& path, ChannelNumber number, const OpenedFile& opened) const {
  const std::string& resolved = opened.path();
  for (const auto& [other, open] : channels_) {
    // Identities are compared rather than paths, so two names of one file still collide. The
    // lowest-numbered channel on the file is the one reported.
    if (open.identity != opened.identity()) continue;
    // Named as resolved, or as written when a link led it to the other channel's very name;
    // the other channel's name follows where it differs.
    const std::string named = resolved == open.path ? normalizePath(path) : resolved;
    std::string detail = escapeBytes(named) + ": already open on channel " + std::to_string(other);
    if (open.path != named) detail += " as " + escapeBytes(open.path);
    raise(ErrorNumber::fileAlreadyOpen, number, std::move(detail));
  }
}

bool ChannelTable::rewritesInPlace(ChannelNumber number) {
  const FileChannel& open = channel(number);
  return open.replacement != nullptr && open.replacement->rewritesInPlace();
}

// The next byte of an input channel, refilling its buffer when it is used up; a Ctrl-Z ends
// the data as the end of the file does.
int ChannelTable::peekByte(FileChannel& input) {
  if (!input.more) return kEndOfData;
  if (input.next == input.fill) {
    std::size_t got = 0;
    try {
      got = input.reader->readAt(input.position, input.buffer.data(), FileChannel::kBufferSize);
    } catch (const FileFault& fault) {
      raise(transferErrorNumber(fault.kind), input.number, faultDetail(input.path, "cannot read", fault));
    }
    // position is where the next refill starts, so it runs ahead of the next byte handed out by
    // fill - next.
    input.position += got;
    input.fill = got;
    input.next = 0;
    if (got == 0) {
      input.more = false;
      return kEndOfData;
    }
  }
  char byte = input.buffer[input.next];
  // next is not moved past the Ctrl-Z, and the cleared flag keeps every later peek at the end
  // until seekChannel sets it again.
  if (byte == kCtrlZ) {
    input.more = false;
    return kEndOfData;
  }
  // Without the cast a byte such as 0xE9 would come back as -23 instead of 233 where char is
  // signed.
  return static_cast<unsigned char>(byte);
}

Text ChannelTable::readItem(ChannelNumber number) {
  FileChannel& input = channel(number);
  if (input.mode == ChannelMode::byteRead) raise(ErrorNumber::badFileMode, number);
  if (input.mode == ChannelMode::output) raise(ErrorNumber::inputPastEnd, number);
  ItemBytes bytes(*this, input);
  try {
    return readTextItem(bytes);
  } catch (const RunError& error) {
    // Raised again with the same number and detail so that the error names this channel.
    raise(error.number(), number, error.detail());
  }
}

bool ChannelTable::atEnd(ChannelNumber number) {
  FileChannel& open = channel(number);
  switch (open.mode) {
    case ChannelMode::output: raise(ErrorNumber::badFileMode, number);
    // A byteRead channel is at its end only after a read came up short: reading exactly 10 bytes
    // of a 10-byte file leaves this false, and the next read of 1 byte makes it true.
    case ChannelMode::byteRead: return !open.more;
    case ChannelMode::input: break;
  }
  // Peeking may have to refill the buffer, so asking for the end can itself raise a read error.
  return peekByte(open) == kEndOfData;
}

std::uint64_t ChannelTable::channelLength(ChannelNumber number) {
  FileChannel& open = channel(number);
  if (open.mode == ChannelMode::output) writeOut(open);
  try {
    return open.reader ? open.reader->size() : open.replacement->size();
  } catch (const FileFault& fault) {
    raise(transferErrorNumber(fault.kind), number, faultDetail(open.path, "cannot read the size", fault));
  }
}

void ChannelTable::seekChannel(ChannelNumber number, std::int64_t position) {
  FileChannel& open = channel(number);
  if (position < 1 || open.mode == ChannelMode::output) raise(ErrorNumber::badRecordNumber, number);
  // Position 1 becomes offset 0. Emptying the buffer makes the next peek read from the new offset
  // instead of handing out old bytes.
  open.position = static_cast<std::uint64_t>(position - 1);
  open.fill = 0;
  open.next = 0;
  open.more = true;
}

void ChannelTable::readBytes(ChannelNumber number, char* destination, std::size_t n) {
  FileChannel& open = channel(number);
  if (open.mode != ChannelMode::byteRead) raise(ErrorNumber::badFileMode, number);
  std::size_t got = 0;
  try {
    got = open.reader->readAt(open.position, destination, n);
  } catch (const FileFault& fault) {
    raise(transferErrorNumber(fault.kind), number, faultDetail(open.path, "cannot read", fault));
  }
  open.position += got;
  open.more = got == n;
  if (got < n) std::memset(destination + got, 0, n - got);
}

// With an empty buffer, 600 bytes go out as one block of 512 and leave 88 waiting. A failed
// writeOut may have erased the channel, so its exception must leave the loop without open being
// touched again.
void ChannelTable::putBytes(FileChannel& open, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t room = FileChannel::kBufferSize - open.fill;
    std::size_t part = std::min(room, bytes.size());
    std::memcpy(open.buffer.data() + open.fill, bytes.data(), part);
    open.fill += part;
    bytes.remove_prefix(part);
    if (open.fill == FileChannel::kBufferSize) writeOut(open);
  }
}

void ChannelTable::writeOut(FileChannel& open) {
  // In an input channel fill counts bytes that were read, which must never be written; closeAll
  // calls this for channels of every mode.
  if (open.mode != ChannelMode::output || open.fill == 0) return;
  try {
    open.replacement->write(open.buffer.data(), open.fill);
  } catch (const FileFault& fault) {
    // The number and the detail are copied first because release erases the channel that open
    // refers to.
    ChannelNumber number = open.number;
    std::string detail = faultDetail(open.path, "cannot write", fault);
    if (fault.kind == FaultKind::diskFull) release(number);
    raiseOutputFailure(writeErrorNumber(fault.kind), number, detail);
  }
  open.fill = 0;
}

// Writes out no waiting bytes; a caller that wants them kept runs writeOut first. The reader is
// moved out so that it is destroyed even when its close throws, which means the channel must be
// erased afterwards and not closed again.
void ChannelTable::closeFile(FileChannel& open) {
  if (open.reader) {
    std::unique_ptr<FileReader> reader = std::move(open.reader);
    reader->close();
  } else {
    open.replacement->flush();  // its new contents stay pending for the commit
  }
}

// The noted number makes OutputCommit::commit refuse the whole set, so one failed write or close
// keeps every output file of the run from being replaced.
void ChannelTable::raiseOutputFailure(ErrorNumber number, ChannelNumber channel, std::string detail) {
  outputs_.noteFailedOutput(number);
  raise(number, channel, std::move(detail));
}

// Drops whatever still waits in the buffer. A number with no channel is ignored, which closeAll
// relies on when writeOut has already released the channel after a full disk.
void ChannelTable::release(ChannelNumber number) noexcept {
  auto found = channels_.find(number);
  if (found == channels_.end()) return;
  try {
    closeFile(found->second);
  } catch (const FileFault&) {
    // The channel is being given up after a failure already reported.
  }
  channels_.erase(found);
}

void ChannelTable::closeAll() {
  while (!channels_.empty()) {
    FileChannel& open = channels_.begin()->second;
    ChannelNumber number = open.number;
    try {
      writeOut(open);
    } catch (const RunError&) {
      release(number);
      throw;
    }
    // The mode and the detail are taken before the erase, which destroys the channel they come
    // from.
    bool output = open.mode == ChannelMode::output;
    try {
      closeFile(open);
    } catch (const FileFault& fault) {
      std::string detail = faultDetail(open.path, "cannot close", fault);
      channels_.erase(channels_.begin());
      if (output) raiseOutputFailure(writeErrorNumber(fault.kind), number, detail);
      raise(transferErrorNumber(fault.kind), number, detail);
    }
    channels_.erase(channels_.begin());
  }
}

// After a failed commit the outputs are still pending, so discardOutputs has to follow to remove
// them.
void ChannelTable::commitOutputs() { outputs_.commit(); }

void ChannelTable::discardOutputs() noexcept { outputs_.discard(); }

// Ends because release erases the channel even when closing it fails.
void ChannelTable::releaseAll() noexcept {
  while (!channels_.empty()) release(channels_.begin()->first);
}

}  // namespace quillmar
