// SPDX-License-Identifier: ISC
#include "bulletin/config.h"

#include "bulletin/error_trap.h"
#include "bulletin/run.h"

namespace quillmar {

void loadConfig(Run& run, const Text& path) {
  ChannelTable& channels = run.channels;
  ChannelNumber number = openRunFile(
      run, [&] { return path; }, ChannelMode::input);

  auto readValue = [&] { return trapped(run, [&] { return channels.readItem(number); }); };
  BulletinConfig& config = run.config;
  config.basePath = readValue();
  config.boardDirectory = readValue();
  config.boardName = readValue();
  config.clearSwitch = readValue() == "cls";

  ExclusionList& exclusions = config.exclusions;
  exclusions.count = 0;
  while (!trapped(run, [&] { return channels.atEnd(number); })) {
    Text item = readValue();
    if (item.empty()) continue;
    exclusions.slot(++exclusions.count) = item;
    if (exclusions.count == ExclusionList::kCapacity) break;
  }
}

}  // namespace quillmar
