// SPDX-License-Identifier: ISC
#pragma once

#include <vector>

#include "platform/replacement.h"

namespace quillmar {

/// Puts every replacement in place of its target as one. Each is flushed to the medium first.
/// Then the targets' directories are locked (flock) against the commits of other runs, which
/// take milliseconds, waiting at most a few seconds before a lockConflict with nothing changed.
/// With the signals that end or stop a run held off, every replacement keeps a way back to its
/// target's old contents, the replacements are made in turn and the directories are synced.
/// When a step fails, every target already replaced is given back what it held before the
/// fault is thrown. Where a file system can keep no link to an old target (nor its contents be
/// read for a rewrite in place), that replacement goes last; should a second one lack a way
/// back too, a failure of a later step leaves the earlier one made.
void commitTogether(std::vector<Replacement*> replacements);

/// One replacement for each directory that can be listed, locked and synced, in the order of
/// the directories' identity, so that runs that lock the same directories lock them in the
/// same order.
std::vector<const Replacement*> distinctDirectories(const std::vector<Replacement*>& replacements);

}  // namespace quillmar
