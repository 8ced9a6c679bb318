// SPDX-License-Identifier: ISC
// config.h -- the settings of a run, read once from the configuration file
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/run_error.h"
#include "runtime/text.h"

namespace quillmar {

struct Run;

/// Up to ten non-empty exclusion strings in slots 1 to count; the slots above count are empty.
/// Each is kept in capitals too, as every record is compared with it so, and the strings are
/// indexed by their first byte, so that a record is searched only where some string may begin.
struct ExclusionList {
  static constexpr int kCapacity = 10;

  int count = 0;

  /// Puts the string in the next slot.
  void add(const Text& value);

  /// The string in the slot of the number, 1 to kCapacity, as given and in capitals.
  const Text& slot(int number) const { return slots_.at(static_cast<std::size_t>(number - 1)); }
  const Text& upper(int number) const { return upper_.at(static_cast<std::size_t>(number - 1)); }

  /// The strings without control bytes whose capitals begin with the byte's capital, as a set
  /// of bits: bit 0 for the string in slot 1, and so on.
  unsigned startingWith(char byte) const { return startingWith_[static_cast<unsigned char>(byte)]; }

  /// Every byte that startingWith answers some string for, each once.
  std::string_view firstBytes() const { return firstBytes_; }

  /// The strings sought in the record as it stands, as a set of bits: those that hold a control
  /// byte (00 to 1F or 7F), which the record without its control bytes cannot hold.
  unsigned soughtAsItStands() const { return soughtAsItStands_; }

 private:
  void index(char first, unsigned bit) {
    std::uint16_t& strings = startingWith_[static_cast<unsigned char>(first)];
    if (strings == 0) firstBytes_ += first;
    strings |= bit;
  }

  std::array<Text, kCapacity> slots_;
  std::array<Text, kCapacity> upper_;
  std::array<std::uint16_t, 256> startingWith_{};
  Text firstBytes_;
  unsigned soughtAsItStands_ = 0;
};

/// The settings of a run, read once from the configuration file.
struct BulletinConfig {
  Text basePath;             // the bulletin files are this followed by ".clr" and ".bbs"
  Text boardDirectory;       // the caller log is this followed by "\callers.log"
  Text boardName;            // shown in the bulletin header; may be empty
  bool clearSwitch = false;  // the fourth value is exactly "cls"
  ExclusionList exclusions;
  std::string filePath;  // the configuration file as resolved, named in diagnostics
};

/// The number of items every configuration file holds at least, and the items that paths are
/// formed from.
inline constexpr int kRequiredItems = 4;
inline constexpr int kBasePathItem = 1;
inline constexpr int kBoardDirectoryItem = 2;

/// How a diagnostic names an item of the configuration file: "PATH: item N".
std::string configItemName(const BulletinConfig& config, int item);

/// The failure of an open of a path formed from the item: a byte it holds that a file name
/// cannot hold is named with the item, and when the configuration file begins with a UTF-8
/// byte-order mark, which an editor may put there unasked and which is read as part of item 1,
/// a failure of a path formed from that item (but a refusal to be tried again) says so:
/// "...; PATH begins with a UTF-8 byte-order mark, read as part of item 1".
RunError itemPathFailure(const BulletinConfig& config, const RunError& error, int item);

/// Opens the configuration file at the path on the lowest free channel and reads the four
/// values and up to ten exclusion strings into the run's configuration. Leaves the channel
/// open. Every failure goes to the error trap; a failed read names the file and the item,
/// and for one of the four required items how many the file holds.
void loadConfig(Run& run, const Text& path);

}  // namespace quillmar
