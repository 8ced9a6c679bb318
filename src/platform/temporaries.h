// SPDX-License-Identifier: ISC
// temporaries.h -- the names of the new files and backups beside a target, and the sweep of those ended runs left
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace quillmar {

/// The part of the target's name that its temporaries carry: the name, cut where a longer one
/// would make a temporary's name pass the 255 bytes (or UTF-16 units) that a name may have.
std::string_view temporaryStem(std::string_view targetName);

/// How many slots a directory keeps for the new files of the runs that replace a target at
/// once: a run takes the first free one, and where a directory keeps count of the slots taken,
/// a sweep looks at those names alone.
inline constexpr unsigned kTemporarySlots = 16;

/// The name of the new file of the slot beside the target NAME: ".STEM.N", STEM the
/// temporaryStem of NAME and N the slot (in decimal).
std::string slotName(std::string_view targetName, unsigned slot);

/// The name of a new file beside the target NAME for when every slot is taken (by runs, or by
/// names another user put there): ".STEM.PID.HEX", PID the process (in decimal) and HEX the
/// stamp and the attempt (in lower-case hexadecimal), so that a name that is taken is followed
/// by another; found only by a sweep that reads the whole directory.
std::string temporaryName(std::string_view targetName, unsigned long process, std::uint32_t stamp, unsigned attempt);

/// The name of a backup of the target beside it, made from the name of the target's new file,
/// a tilde and the attempt: of a pattern of its own, so that one that a killed run leaves is
/// swept too, and only while no other run can be in the midst of its commit.
std::string backupName(std::string_view newFileName, unsigned attempt);

/// Whether the name is the one backupName gives for the new file's name and the attempt.
bool isBackupName(std::string_view name, std::string_view newFileName, unsigned attempt);

/// Whether the name is a temporary of the target, of the pattern of slotName, temporaryName or
/// backupName, and which, the target's name matched without regard to the case of the letters
/// a to z when ignoreCase.
TemporaryOwner temporaryOwner(std::string_view name, std::string_view targetName, bool ignoreCase);

/// Removes from the directory of each replacement the temporaries of its target that ended
/// runs left behind (see Replacement::removeIfAbandoned), looking through each directory once
/// (see ReplacementDirectory::forEachName): the backups too when the run holds the commit locks
/// of those directories (underCommitLock), the new files alone otherwise; never fails.
void removeStaleTemporaries(std::span<Replacement* const> replacements, bool underCommitLock) noexcept;

}  // namespace quillmar
