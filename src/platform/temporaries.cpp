// SPDX-License-Identifier: ISC
// temporaries.cpp -- names the new files and backups beside a target, and sweeps those ended runs left
#include "platform/temporaries.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/path.h"

namespace quillmar {

namespace {

// The longest part of a target's name that its temporaries carry: with the dot before it and
// the process, the stamp's digits, the attempt, and a backup's tilde and attempt after it, the
// longest temporary keeps within the 255 bytes that a name may have on the usual file systems.
constexpr std::size_t kLongestStem = 255 - (1 + 1 + 10 + 1 + 8 + 2 + 1 + 2);

// What separates a backup's attempt from the name of the new file it is made from.
constexpr char kBackupMark = '~';

// The most digits of a process number, and the largest number (32 bits).
constexpr std::size_t kLongestProcess = 10;
constexpr std::uint64_t kLargestProcess = 0xFFFFFFFF;

bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

bool isLowerHexDigit(char byte) { return isDigit(byte) || (byte >= 'a' && byte <= 'f'); }

bool allDigits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isDigit); }

bool allLowerHexDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isLowerHexDigit);
}

}  // namespace

std::string_view temporaryStem(std::string_view targetName) { return targetName.substr(0, kLongestStem); }

std::string slotName(std::string_view targetName, unsigned slot) {
  const std::string_view stem = temporaryStem(targetName);
  char digits[16];
  std::string name;
  name.reserve(2 + stem.size() + 2);
  name.append(1, '.').append(stem).append(1, '.');
  return name.append(digits, std::to_chars(digits, digits + sizeof digits, slot).ptr);
}

std::string temporaryName(std::string_view targetName, unsigned long process, std::uint32_t stamp, unsigned attempt) {
  const std::string_view stem = temporaryStem(targetName);
  // ".PID.STAMP" and the attempt, the numbers at most 20 digits each.
  char suffix[64];
  char* end = suffix;
  char* const last = suffix + sizeof suffix;
  *end++ = '.';
  end = std::to_chars(end, last - 40, process).ptr;
  *end++ = '.';
  end = std::to_chars(end, last - 20, stamp, 16).ptr;
  end = std::to_chars(end, last, attempt, 16).ptr;
  std::string name;
  name.reserve(1 + stem.size() + static_cast<std::size_t>(end - suffix));
  return name.append(1, '.').append(stem).append(suffix, end);
}

std::string backupName(std::string_view newFileName, unsigned attempt) {
  char digits[16];
  std::string name;
  name.reserve(newFileName.size() + 1 + sizeof digits);
  name.append(newFileName).append(1, kBackupMark);
  return name.append(digits, std::to_chars(digits, digits + sizeof digits, attempt, 16).ptr);
}

bool isBackupName(std::string_view name, std::string_view newFileName, unsigned attempt) {
  char digits[16];
  const char* const end = std::to_chars(digits, digits + sizeof digits, attempt, 16).ptr;
  const std::string_view number(digits, static_cast<std::size_t>(end - digits));
  return name.size() == newFileName.size() + 1 + number.size() && name.starts_with(newFileName) &&
         name[newFileName.size()] == kBackupMark && name.ends_with(number);
}

TemporaryOwner temporaryOwner(std::string_view name, std::string_view targetName, bool ignoreCase) {
  const std::string_view stem = temporaryStem(targetName);
  if (name.size() < stem.size() + 3 || name[0] != '.' || name[stem.size() + 1] != '.') return {};
  const std::string_view named = name.substr(1, stem.size());
  if (ignoreCase ? !sameNameIgnoringCase(named, stem) : named != stem) return {};
  std::string_view rest = name.substr(stem.size() + 2);
  // What follows the new file's name: a tilde and the attempt of a backup.
  std::size_t mark = rest.find(kBackupMark);
  const bool backup = mark != std::string_view::npos;
  if (backup && !allLowerHexDigits(rest.substr(mark + 1))) return {};
  rest = rest.substr(0, mark);
  std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) {
    // A slot's: its number alone, as slotName writes it.
    if (rest.empty() || rest.size() > 2 || !allDigits(rest) || (rest.size() == 2 && rest[0] == '0')) return {};
    const unsigned slot =
        rest.size() == 1 ? unsigned(rest[0] - '0') : unsigned(rest[0] - '0') * 10 + unsigned(rest[1] - '0');
    if (slot >= kTemporarySlots) return {};
    return {true, backup, 0};
  }
  if (dot > kLongestProcess || !allDigits(rest.substr(0, dot)) || !allLowerHexDigits(rest.substr(dot + 1))) return {};
  std::uint64_t process = 0;
  for (char digit : rest.substr(0, dot)) process = process * 10 + static_cast<std::uint64_t>(digit - '0');
  if (process == 0 || process > kLargestProcess) return {};
  return {true, backup, static_cast<unsigned long>(process)};
}

void removeStaleTemporaries(std::span<Replacement* const> replacements, bool underCommitLock) noexcept {
  try {
    for (Replacement* first : oneInEachDirectory(replacements)) {
      ReplacementDirectory& directory = first->directory();
      std::vector<Replacement*> beside;
      std::vector<std::string_view> targets;
      for (Replacement* target : replacements) {
        if (target->directory().identity() != directory.identity()) continue;
        beside.push_back(target);
        targets.push_back(target->targetName());
      }
      const bool ignoreCase = directory.namesIgnoreCase();
      directory.forEachName(targets, underCommitLock, [&](std::string_view name) {
        if (name.size() < 2 || name[0] != '.') return;
        for (Replacement* target : beside) {
          TemporaryOwner owner = temporaryOwner(name, target->targetName(), ignoreCase);
          if (!owner.temporary) continue;
          if (!owner.backup || underCommitLock) target->removeIfAbandoned(name, owner);
          return;
        }
      });
    }
  } catch (...) {
    // Out of memory: the left-over temporaries wait for a later run.
  }
}

}  // namespace quillmar
