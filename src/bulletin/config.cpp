// SPDX-License-Identifier: ISC
// config.cpp -- reads the configuration file's four values and exclusion strings
#include "bulletin/config.h"

#include "bulletin/error_trap.h"
#include "bulletin/run.h"
#include "bulletin/shown_text.h"
#include "platform/diagnostic_lines.h"

namespace quillmar {

namespace {

// An item refused for what the file holds, named with the file and the item's number (a fault
// of the medium already names the file). When one of the four required items is missing, it
// also says how many the file holds, and that its lines end in LF alone when that is why
// (such a file reads as one long item).
RunError itemFailure(const BulletinConfig& config, const RunError& error, int item, bool droppedLineFeed) {
  bool missing = error.number() == ErrorNumber::inputPastEnd;
  if (!missing && error.number() != ErrorNumber::outOfStringSpace) return error;
  RunError named = inContext(error, configItemName(config, item));
  if (!missing || item > kRequiredItems) return named;
  std::string detail =
      named.detail() + " (" + std::to_string(item - 1) + " of the " + std::to_string(kRequiredItems) + " items needed)";
  if (droppedLineFeed) detail += "; its lines end in LF alone, not CR LF";
  return RunError(error.number(), error.channel(), detail);
}

}  // namespace

void ExclusionList::add(const Text& value) {
  ++count;
  slots_.at(static_cast<std::size_t>(count - 1)) = value;
  const Text& upper = upper_.at(static_cast<std::size_t>(count - 1)) = textUpper(value);
  const unsigned bit = 1U << (count - 1);
  // An empty string, which no configuration gives, occurs in every record as it stands.
  if (upper.empty() || holdsControlByte(upper)) {
    soughtAsItStands_ |= bit;
    return;
  }
  const char first = upper.front();
  index(first, bit);
  if (first >= 'A' && first <= 'Z') index(static_cast<char>(first - 'A' + 'a'), bit);
}

std::string configItemName(const BulletinConfig& config, int item) {
  return escapeBytes(config.filePath) + ": item " + std::to_string(item);
}

RunError itemPathFailure(const BulletinConfig& config, const RunError& error, int item) {
  RunError named = error.number() == ErrorNumber::badFileName ? inContext(error, configItemName(config, item)) : error;
  bool marked = item == kBasePathItem && config.basePath.starts_with("\xEF\xBB\xBF");
  if (!marked || error.number() == ErrorNumber::permissionDenied) return named;
  std::string said = named.detail().empty() ? std::string(named.what()) : named.detail();
  return RunError(named.number(), named.channel(), said + byteOrderMarkNote(config.filePath));
}

void loadConfig(Run& run, const Text& path) {
  ChannelTable& channels = run.channels;
  ChannelNumber number = openRunFile(
      run, [&] { return path; }, ChannelMode::input, 0, run.typedArgument);
  BulletinConfig& config = run.config;
  config.filePath = channels.channel(number).path;

  int item = 0;
  auto readValue = [&] {
    ++item;
    return trapped(run, [&] {
      try {
        return channels.readItem(number);
      } catch (const RunError& error) {
        throw itemFailure(config, error, item, channels.channel(number).droppedLineFeed);
      }
    });
  };
  config.basePath = readValue();
  config.boardDirectory = readValue();
  config.boardName = readValue();
  config.clearSwitch = readValue() == "cls";

  ExclusionList& exclusions = config.exclusions;
  if (exclusions.count != 0) exclusions = ExclusionList();  // a second load starts over
  while (!trapped(run, [&] { return channels.atEnd(number); })) {
    Text value = readValue();
    if (value.empty()) continue;
    exclusions.add(value);
    if (exclusions.count == ExclusionList::kCapacity) break;
  }
}

}  // namespace quillmar
