// SPDX-License-Identifier: ISC
// channels.h -- the numbered file channels a run reads and writes its files through
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "platform/file_system.h"
#include "runtime/commit.h"
#include "runtime/run_error.h"
#include "runtime/text.h"

namespace quillmar {

/// A channel number, 1 to 255.
using ChannelNumber = int;

/// How a channel was opened: text items read from the start, text written (the file is
/// replaced), or bytes read at a position (a missing file is created empty).
enum class ChannelMode { input, output, byteRead };

/// One open channel.
struct FileChannel {
  static constexpr std::size_t kBufferSize = 512;

  ChannelNumber number = 0;
  ChannelMode mode = ChannelMode::input;
  std::unique_ptr<FileReader> reader;  // input and byteRead: the file read
  Replacement* replacement = nullptr;  // output: the new contents, which the run's OutputCommit holds
  std::string path;                    // the path as the file system resolved it, for messages
  FileIdentity identity;               // the file it reaches, to refuse a second output channel on the same file
  std::array<char, kBufferSize> buffer{};
  std::size_t fill = 0;        // input: bytes in the buffer; output: bytes waiting to be written
  std::size_t next = 0;        // input: index of the next byte to hand out
  std::uint64_t position = 0;  // offset of the next read, counted from 0
  bool more = true;            // cleared when a read meets the end of the data
  int column = 1;              // printing column, 1 to 256
  int width = 255;
  bool droppedLineFeed = false;  // input: an item lost an LF that ended no line
};

/// The table of numbered file channels over a file system. Every failure raises a RunError
/// whose detail names the file as resolved, what was being done and why it failed.
class ChannelTable {
 public:
  ChannelTable(FileSystem& files, CommitSystem commitSystem) : files_(files), outputs_(commitSystem) {}
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;

  /// The lowest number on which no channel is open.
  ChannelNumber freeChannel() const;

  /// Opens the file at the path on the number in the mode; checks the path and the number,
  /// refuses an output channel on a file that another channel reaches (through whatever link
  /// or spelling), and sorts a refused open into its number. A path made from what the user
  /// typed by changing the case of its letters may come with that spelling (typed): the file
  /// system is then given the typed spelling, so that a file that exists exactly as typed is
  /// the one opened, and only a spelling that names nothing is matched without case.
  void openChannel(const Text& path, ChannelNumber number, ChannelMode mode, const Text& typed = {});

  /// Whether the output channel's file will be rewritten in place at the commit, its directory
  /// refusing the new file that would take its place.
  bool rewritesInPlace(ChannelNumber number);

  /// The next text item of an input channel (see readTextItem); 54 on a byteRead channel,
  /// 62 on an output channel.
  Text readItem(ChannelNumber number);

  /// Whether no byte remains to be read (an input channel also ends at a Ctrl-Z).
  bool atEnd(ChannelNumber number);

  /// The file's length in bytes (waiting output is written out first).
  std::uint64_t channelLength(ChannelNumber number);

  /// Sets the position of the next read to the position-th byte (counted from 1); a position
  /// beyond the end is accepted. A position below 1 raises 63, and so does any position on an
  /// output channel, which is written from its start to a new file in order.
  void seekChannel(ChannelNumber number, std::int64_t position);

  /// Reads n bytes at the position in one request; a short read fills the rest with zero bytes.
  void readBytes(ChannelNumber number, char* destination, std::size_t n);

  /// Writes out and closes every channel in number order. A failure stops the closing: the
  /// failing channel is released and the later ones stay open.
  void closeAll();

  /// Puts every closed output file in place of the file it replaces, all of them or none (see
  /// OutputCommit::commit).
  void commitOutputs();

  /// Removes every output file not yet committed, leaving the files they would have replaced
  /// as they were; never fails.
  void discardOutputs() noexcept;

  /// Closes every channel without writing anything out or reporting any failure.
  void releaseAll() noexcept;

  /// The channel on the number; raises 52 when none is open there.
  FileChannel& channel(ChannelNumber number);

  /// Adds bytes to an output channel's buffer, writing the buffer out each time it fills.
  void putBytes(FileChannel& open, std::string_view bytes);

  bool isOpen(ChannelNumber number) const { return channels_.contains(number); }

  /// The output files opened, until they are committed or discarded.
  const OutputCommit& outputs() const { return outputs_; }

 private:
  friend class ItemBytes;

  static int peekByte(FileChannel& input);
  void writeOut(FileChannel& open);
  static void closeFile(FileChannel& open);
  void refuseSecondOutput(const Text& path, ChannelNumber number, const OpenedFile& opened) const;
  void release(ChannelNumber number) noexcept;
  [[noreturn]] void raiseOutputFailure(ErrorNumber number, ChannelNumber channel, std::string detail);

  FileSystem& files_;
  std::map<ChannelNumber, FileChannel> channels_;
  OutputCommit outputs_;
};

}  // namespace quillmar
