// SPDX-License-Identifier: ISC
#include "runtime/channels.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/ascii.h"
#include "platform/path.h"
#include "platform/process_name.h"
#include "runtime/escape.h"
#include "runtime/item_reader.h"
#include "runtime/run_error.h"

namespace quillmar {

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr int kEndOfData = ItemBytes::kEndOfData;

[[noreturn]] void raise(ErrorNumber number, ChannelNumber channel = 0, std::string detail = {}) {
  throw RunError(number, channel, std::move(detail));
}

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

// The index of the first byte of the path that a file name cannot hold, or npos.
std::size_t forbiddenByteAt(const Text& path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto byte = static_cast<unsigned char>(path[i]);
    if (byte < 0x20 || byte == '*' || byte == '?') return i;
    if (byte == ':' && i == 1) continue;
    if (std::strchr("\"+,:;<=>[]|", byte) != nullptr) return i;
  }
  return Text::npos;
}

std::string forbiddenByteDetail(const Text& path, std::size_t at) {
  return escapeBytes(path) + ": " + quoteBytes(path.substr(at, 1)) + " at byte " + std::to_string(at + 1) +
         " cannot stand in a file name";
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

// The error number of a failed read, size or close of the kind.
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

// The system error that a fault of the kind usually comes from, for a fault that carries none.
int usualError(FaultKind kind) {
  switch (kind) {
    case FaultKind::missingFile:
    case FaultKind::missingDirectory: return ENOENT;
    case FaultKind::writeProtected: return EROFS;
    case FaultKind::accessRefused: return EACCES;
    case FaultKind::isDirectory: return EISDIR;
    case FaultKind::noHandleLeft: return EMFILE;
    case FaultKind::directoryFull:
    case FaultKind::diskFull: return ENOSPC;
    case FaultKind::deviceFault:
    case FaultKind::ioError: return EIO;
    case FaultKind::positionRefused: return EINVAL;
    case FaultKind::outOfMemory: return ENOMEM;
    default: return 0;
  }
}

std::string heldBy(long holder) {
  std::string words = "held by process " + std::to_string(holder);
  std::string name = processName(holder);
  if (!name.empty()) words += " (" + escapeBytes(name) + ")";
  return words;
}

// Why the file system refused, in words: the process that holds the file when the lock table
// names it, the reason the fault gives, or the system's text for its error number.
std::string faultReason(const FileFault& fault) {
  if (fault.kind == FaultKind::lockConflict && fault.holder > 0) return heldBy(fault.holder);
  if (!fault.reason.empty()) return escapeBytes(fault.reason);
  // These two kinds carry an error number chosen for the kind, whose text would mislead.
  if (fault.kind == FaultKind::lockConflict) return "held by another process";
  if (fault.kind == FaultKind::notRegularFile) return "not a regular file";
  int error = fault.error != 0 ? fault.error : usualError(fault.kind);
  if (error == 0) return "failed";
  return std::strerror(error);
}

// What an open of the mode was doing when it failed with the fault.
const char* openOperation(ChannelMode mode, FaultKind kind) {
  bool creating = kind == FaultKind::directoryFull || kind == FaultKind::writeProtected;
  switch (mode) {
    case ChannelMode::input: break;
    case ChannelMode::byteRead: return creating ? "cannot create" : "cannot open for reading";
    case ChannelMode::output: return kind == FaultKind::missingDirectory ? "cannot create" : "cannot replace";
  }
  return "cannot open for reading";
}

std::string faultDetail(const std::string& path, const char* operation, const FileFault& fault) {
  return escapeBytes(path) + ": " + operation + ": " + faultReason(fault);
}

// The error number of a failed write, or of a failed output's close or commit. It is never 70:
// the bytes of a write that failed cannot be tried again, as part of them may have been taken.
ErrorNumber writeErrorNumber(FaultKind kind) {
  switch (kind) {
    case FaultKind::lockConflict:
    case FaultKind::writeProtected: return ErrorNumber::pathFileAccessError;
    default: return transferErrorNumber(kind);
  }
}

}  // namespace

// An input channel's bytes as the item reader takes them.
class ChannelTable::InputBytes : public ItemBytes {
 public:
  InputBytes(ChannelTable& table, FileChannel& input) : table_(table), input_(input) {}

  int peek() override { return table_.peekByte(input_); }
  void take() override { ++input_.next; }
  void droppedLineFeed() override { input_.droppedLineFeed = true; }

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
  if (path.empty()) raise(ErrorNumber::badFileNameOrNumber, number, "empty file name");
  bool device = namesDevice(path);
  std::size_t forbidden = device ? Text::npos : forbiddenByteAt(path);
  if (forbidden != Text::npos) raise(ErrorNumber::badFileName, number, forbiddenByteDetail(path, forbidden));
  // A number of -1 counts as an argument outside the range of the call (5), as a negative
  // count does for the text functions; other numbers outside 1 to 255 are bad numbers (52).
  if (number == -1) raise(ErrorNumber::illegalFunctionCall, number);
  if (number < 1 || number > 255) raise(ErrorNumber::badFileNameOrNumber, number);
  if (channels_.contains(number)) raise(ErrorNumber::fileAlreadyOpen, number);
  if (device) raise(ErrorNumber::deviceUnavailable, number, escapeBytes(path) + ": names a device");

  FileHandle handle = -1;
  try {
    handle = mode == ChannelMode::output ? files_.openReplacement(path)
                                         : files_.openForReading(path, mode == ChannelMode::byteRead);
  } catch (const FileFault& fault) {
    const std::string tried = fault.path.empty() ? normalizePath(path) : fault.path;
    raise(openErrorNumber(fault.kind, mode), number, faultDetail(tried, openOperation(mode, fault.kind), fault));
  }
  const std::string& resolved = files_.resolvedPath(handle);
  FileIdentity identity = files_.identity(handle);
  if (mode == ChannelMode::output) {
    for (const auto& [other, open] : channels_) {
      if (open.identity == identity) {
        files_.abandon(handle);
        const std::string given = normalizePath(path);
        std::string same = open.path == given ? "" : " as " + escapeBytes(open.path);
        raise(ErrorNumber::fileAlreadyOpen, number,
              escapeBytes(given) + ": already open on channel " + std::to_string(other) + same);
      }
    }
  }

  FileChannel& opened = channels_[number];
  opened.number = number;
  opened.mode = mode;
  opened.handle = handle;
  opened.path = resolved;
  opened.identity = std::move(identity);
}

bool ChannelTable::rewritesInPlace(ChannelNumber number) { return files_.rewritesInPlace(channel(number).handle); }

// The next byte of an input channel, refilling its buffer when it is used up; a Ctrl-Z ends
// the data as the end of the file does.
int ChannelTable::peekByte(FileChannel& input) {
  if (!input.more) return kEndOfData;
  if (input.next == input.fill) {
    std::size_t got = 0;
    try {
      got = files_.readAt(input.handle, input.position, input.buffer.data(), FileChannel::kBufferSize);
    } catch (const FileFault& fault) {
      raise(transferErrorNumber(fault.kind), input.number, faultDetail(input.path, "cannot read", fault));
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
    raise(error.number(), number, error.detail());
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
    raise(transferErrorNumber(fault.kind), number, faultDetail(open.path, "cannot read the size", fault));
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
    raise(transferErrorNumber(fault.kind), number, faultDetail(open.path, "cannot read", fault));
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
    std::string detail = faultDetail(open.path, "cannot write", fault);
    if (fault.kind == FaultKind::diskFull) release(number);
    raiseOutputFailure(writeErrorNumber(fault.kind), number, detail);
  }
  open.fill = 0;
}

void ChannelTable::raiseOutputFailure(ErrorNumber number, ChannelNumber channel, std::string detail) {
  if (!failedOutput_) failedOutput_ = number;
  raise(number, channel, std::move(detail));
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
    bool output = open.mode == ChannelMode::output;
    try {
      files_.close(open.handle);
    } catch (const FileFault& fault) {
      std::string detail = faultDetail(open.path, "cannot close", fault);
      channels_.erase(channels_.begin());
      if (output) raiseOutputFailure(writeErrorNumber(fault.kind), number, detail);
      raise(transferErrorNumber(fault.kind), number, detail);
    }
    channels_.erase(channels_.begin());
  }
}

void ChannelTable::commitOutputs() {
  if (failedOutput_) raise(*failedOutput_, 0, "bulletins: not replaced, since a write to one of them failed");
  try {
    files_.commitReplacements();
  } catch (const FileFault& fault) {
    ErrorNumber number =
        fault.kind == FaultKind::lockConflict ? ErrorNumber::permissionDenied : writeErrorNumber(fault.kind);
    raise(number, 0, "bulletins: cannot replace: " + faultReason(fault));
  }
}

void ChannelTable::discardOutputs() noexcept { files_.discardReplacements(); }

void ChannelTable::releaseAll() noexcept {
  while (!channels_.empty()) release(channels_.begin()->first);
}

}  // namespace quillmar
