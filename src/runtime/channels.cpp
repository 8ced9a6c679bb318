// SPDX-License-Identifier: ISC
#include "runtime/channels.h"

#include <algorithm>
#include <cstring>

#include "platform/ascii.h"
#include "runtime/item_reader.h"
#include "runtime/run_error.h"

namespace quillmar {

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr int kEndOfData = ItemBytes::kEndOfData;

[[noreturn]] void raise(ErrorNumber number, ChannelNumber channel = 0) { throw RunError(number, channel); }

bool namesDevice(const Text& path) {
  static const char* const kDevices[] = {"KYBD", "SCRN", "CONS", "COM1", "COM2", "LPT1", "LPT2", "LPT3", "PIPE"};
  if (path.size() < 5 || path[4] != ':') return false;
  for (const char* device : kDevices) {
    bool same = true;
    for (int i = 0; i < 4; ++i) same = same && asciiUpper(path[static_cast<std::size_t>(i)]) == device[i];
    if (same) return true;
  }
  return false;
}

bool holdsForbiddenByte(const Text& path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto byte = static_cast<unsigned char>(path[i]);
    if (byte < 0x20 || byte == '*' || byte == '?') return true;
    if (byte == ':' && i == 1) continue;
    if (std::strchr("\"+,:;<=>[]|", byte) != nullptr) return true;
  }
  return false;
}

ErrorNumber openErrorNumber(FaultKind kind, ChannelMode mode) {
  switch (kind) {
    case FaultKind::missingDirectory: return ErrorNumber::pathNotFound;
    case FaultKind::lockConflict:
    case FaultKind::writeProtected: return ErrorNumber::permissionDenied;
    case FaultKind::accessRefused:
    case FaultKind::isDirectory: return ErrorNumber::pathFileAccessError;
    case FaultKind::notRegularFile: return ErrorNumber::deviceUnavailable;
    case FaultKind::directoryFull: return ErrorNumber::tooManyFiles;
    case FaultKind::outOfMemory: return ErrorNumber::outOfMemory;
    default: break;
  }
  switch (mode) {
    case ChannelMode::input: return ErrorNumber::fileNotFound;
    case ChannelMode::output: return ErrorNumber::tooManyFiles;
    case ChannelMode::byteRead: break;
  }
  return ErrorNumber::pathFileAccessError;
}

// The error number of a failed transfer (read, write, size, close or commit) of the kind.
ErrorNumber transferErrorNumber(FaultKind kind) {
  switch (kind) {
    case FaultKind::diskFull: return ErrorNumber::diskFull;
    case FaultKind::deviceFault: return ErrorNumber::deviceFault;
    case FaultKind::ioError: return ErrorNumber::deviceIoError;
    case FaultKind::lockConflict:
    case FaultKind::writeProtected: return ErrorNumber::permissionDenied;
    case FaultKind::positionRefused: return ErrorNumber::badRecordNumber;
    case FaultKind::outOfMemory: return ErrorNumber::outOfMemory;
    default: return ErrorNumber::pathFileAccessError;
  }
}

}  // namespace

// An input channel's bytes as the item reader takes them.
class ChannelTable::InputBytes : public ItemBytes {
 public:
  InputBytes(ChannelTable& table, FileChannel& input) : table_(table), input_(input) {}

  int peek() override { return table_.peekByte(input_); }
  void take() override { ++input_.next; }

 private:
  ChannelTable& table_;
  FileChannel& input_;
};

ChannelNumber ChannelTable::freeChannel() const {
  ChannelNumber number = 1;
  while (channels_.contains(number)) ++number;
  return number;
}

FileChannel& ChannelTable::channel(ChannelNumber number) {
  auto found = channels_.find(number);
  if (number < 1 || number > 255 || found == channels_.end()) raise(ErrorNumber::badFileNameOrNumber, number);
  return found->second;
}

void ChannelTable::openChannel(const Text& path, ChannelNumber number, ChannelMode mode) {
  if (path.empty()) raise(ErrorNumber::badFileNameOrNumber, number);
  bool device = namesDevice(path);
  if (!device && holdsForbiddenByte(path)) raise(ErrorNumber::badFileName, number);
  // A number of -1 counts as an argument outside the range of the call (5), as a negative
  // count does for the text functions; other numbers outside 1 to 255 are bad numbers (52).
  if (number == -1) raise(ErrorNumber::illegalFunctionCall, number);
  if (number < 1 || number > 255) raise(ErrorNumber::badFileNameOrNumber, number);
  if (channels_.contains(number)) raise(ErrorNumber::fileAlreadyOpen, number);
  if (device) raise(ErrorNumber::deviceUnavailable, number);

  std::string fullPath;
  FileHandle handle = -1;
  try {
    fullPath = files_.resolve(path);
    if (mode == ChannelMode::output) {
      for (const auto& [other, open] : channels_) {
        if (open.path == fullPath) raise(ErrorNumber::fileAlreadyOpen, number);
      }
      handle = files_.openReplacement(fullPath);
    } else {
      handle = files_.openForReading(fullPath, mode == ChannelMode::byteRead);
    }
  } catch (const FileFault& fault) {
    raise(openErrorNumber(fault.kind, mode), number);
  }

  FileChannel& opened = channels_[number];
  opened.number = number;
  opened.mode = mode;
  opened.handle = handle;
  opened.path = fullPath;
}

// The next byte of an input channel, refilling its buffer when it is used up; a Ctrl-Z ends
// the data as the end of the file does.
int ChannelTable::peekByte(FileChannel& input) {
  if (!input.more) return kEndOfData;
  if (input.next == input.fill) {
    std::size_t got = 0;
    try {
      got = files_.readAt(input.handle, input.position, input.buffer.data(), FileChannel::kBufferSize);
    } catch (const FileFault& fault) {
      raise(transferErrorNumber(fault.kind), input.number);
    }
    input.position += got;
    input.fill = got;
    input.next = 0;
    if (got == 0) {
      input.more = false;
      return kEndOfData;
    }
  }
  char byte = input.buffer[input.next];
  if (byte == kCtrlZ) {
    input.more = false;
    return kEndOfData;
  }
  return static_cast<unsigned char>(byte);
}

Text ChannelTable::readItem(ChannelNumber number) {
  FileChannel& input = channel(number);
  if (input.mode == ChannelMode::byteRead) raise(ErrorNumber::badFileMode, number);
  if (input.mode == ChannelMode::output) raise(ErrorNumber::inputPastEnd, number);
  InputBytes bytes(*this, input);
  try {
    return readTextItem(bytes);
  } catch (const RunError& error) {
    raise(error.number(), number);
  }
}

bool ChannelTable::atEnd(ChannelNumber number) {
  FileChannel& open = channel(number);
  switch (open.mode) {
    case ChannelMode::output: raise(ErrorNumber::badFileMode, number);
    case ChannelMode::byteRead: return !open.more;
    case ChannelMode::input: break;
  }
  return peekByte(open) == kEndOfData;
}

std::uint64_t ChannelTable::channelLength(ChannelNumber number) {
  FileChannel& open = channel(number);
  if (open.mode == ChannelMode::output) writeOut(open);
  try {
    return files_.size(open.handle);
  } catch (const FileFault& fault) {
    raise(transferErrorNumber(fault.kind), number);
  }
}

void ChannelTable::seekChannel(ChannelNumber number, std::int64_t position) {
  FileChannel& open = channel(number);
  if (position < 1 || open.mode == ChannelMode::output) raise(ErrorNumber::badRecordNumber, number);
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
    got = files_.readAt(open.handle, open.position, destination, n);
  } catch (const FileFault& fault) {
    raise(transferErrorNumber(fault.kind), number);
  }
  open.position += got;
  open.more = got == n;
  if (got < n) std::memset(destination + got, 0, n - got);
}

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
  if (open.mode != ChannelMode::output || open.fill == 0) return;
  try {
    files_.write(open.handle, open.buffer.data(), open.fill);
  } catch (const FileFault& fault) {
    ChannelNumber number = open.number;
    if (fault.kind == FaultKind::diskFull) release(number);
    raise(transferErrorNumber(fault.kind), number);
  }
  open.fill = 0;
}

void ChannelTable::release(ChannelNumber number) noexcept {
  auto found = channels_.find(number);
  if (found == channels_.end()) return;
  try {
    files_.close(found->second.handle);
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
    FileHandle handle = open.handle;
    channels_.erase(channels_.begin());
    try {
      files_.close(handle);
    } catch (const FileFault& fault) {
      raise(transferErrorNumber(fault.kind), number);
    }
  }
}

void ChannelTable::commitOutputs() {
  try {
    files_.commitReplacements();
  } catch (const FileFault& fault) {
    raise(transferErrorNumber(fault.kind));
  }
}

void ChannelTable::discardOutputs() noexcept { files_.discardReplacements(); }

void ChannelTable::releaseAll() noexcept {
  while (!channels_.empty()) release(channels_.begin()->first);
}

}  // namespace quillmar
