// SPDX-License-Identifier: ISC
#include "platform/temporary_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <ctime>

#include "platform/clock.h"
#include "platform/directory_listing.h"

namespace quillmar {

namespace {

// Names temporary files after their target and creating process, and later uses those names to
// find what dead processes left. temporaryName builds the name; temporaryOwnerProcess checks a
// name against the same pattern and gets the process number back, so the two must change together.
// removeStaleTemporaries joins that parser with a test that the process is gone and a test of file
// type and owner before it unlinks.
bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

bool isLowerHexDigit(char byte) { return isDigit(byte) || (byte >= 'a' && byte <= 'f'); }

bool allDigits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isDigit); }

bool allLowerHexDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isLowerHexDigit);
}

// Whether the process is gone for good: kill(2) with no signal fails with ESRCH only then (a
// process of another user answers EPERM).
bool processIsGone(pid_t process) { return kill(process, 0) != 0 && errno == ESRCH; }

// A symbolic link is judged as itself and so is refused, not followed to a regular file.
bool isRemovable(int directory, const char* name, uid_t owner, uid_t user) {
  struct stat info {};
  if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return false;
  return info.st_uid == user || (user == 0 && info.st_uid == owner);
}

}  // namespace

std::string temporaryName(std::string_view targetName, unsigned attempt) {
  timespec now = systemRealTime();
  // ".PID.NANOSECONDS" and the attempt, the numbers at most 20 digits each.
  char suffix[64];
  char* end = suffix;
  char* const last = suffix + sizeof suffix;
  *end++ = '.';
  end = std::to_chars(end, last - 40, static_cast<long>(getpid())).ptr;
  *end++ = '.';
  end = std::to_chars(end, last - 20, static_cast<unsigned long>(now.tv_nsec), 16).ptr;
  end = std::to_chars(end, last, attempt, 16).ptr;
  std::string name;
  name.reserve(1 + targetName.size() + static_cast<std::size_t>(end - suffix));
  return name.append(1, '.').append(targetName).append(suffix, end);
}

pid_t temporaryOwnerProcess(std::string_view name, std::string_view targetName) {
  // The 5 counts the shortest surroundings of the target name: three dots, one digit of the
  // process and one of the hexadecimal part.
  if (name.size() < targetName.size() + 5 || name[0] != '.' || name.substr(1, targetName.size()) != targetName ||
      name[targetName.size() + 1] != '.') {
    return 0;
  }
  // For ".news.412.1f" and the target "news" the rest is "412.1f", with its dot at 3, and the
  // result is 412.
  std::string_view rest = name.substr(targetName.size() + 2);
  std::size_t dot = rest.find('.');
  // At most nine digits keep the sum below within a 32-bit long.
  if (dot > 9 || !allDigits(rest.substr(0, dot))) return 0;  // no dot at all is npos
  if (!allLowerHexDigits(rest.substr(dot + 1))) return 0;
  long process = 0;
  for (char digit : rest.substr(0, dot)) process = process * 10 + (digit - '0');
  return process > 0 && process <= INT_MAX ? static_cast<pid_t>(process) : 0;
}

void removeStaleTemporaries(int directory, const std::vector<TemporaryTarget>& targets, uid_t user) noexcept {
  const pid_t self = getpid();
  forEachEntry(directory, [&](const char* name) {
    if (name[0] != '.' || name[1] == '\0' || (name[1] == '.' && name[2] == '\0')) return;  // nor . nor ..
    for (const TemporaryTarget& target : targets) {
      pid_t process = temporaryOwnerProcess(name, target.name);
      // This run's own files may still be in use; a number since taken by another process also
      // keeps the file.
      if (process == 0 || process == self || !processIsGone(process)) continue;
      if (isRemovable(directory, name, target.owner, user)) unlinkat(directory, name, 0);
      return;
    }
  });
}

}  // namespace quillmar
