// SPDX-License-Identifier: ISC
#include "platform/held_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef __linux__
#include <sys/sysmacros.h>
#endif

namespace quillmar {

namespace {

// The holder of a write lock that would block a read lock over the whole file.
std::optional<pid_t> fcntlWriteLockHolder(int descriptor) {
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  if (fcntl(descriptor, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return std::nullopt;
  return probe.l_pid;
}

#ifdef __linux__
std::string readLockTable() {
  std::string text;
  int locks = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (locks < 0) return text;
  char chunk[4096];
  for (;;) {
    ssize_t got = read(locks, chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(locks);
  return text;
}

// The holder of an exclusive flock(2) lock on the file, as /proc/locks lists it:
// "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF". Waiting requests carry "->".
std::optional<pid_t> exclusiveFlockHolder(const struct stat& info) {
  std::string table = readLockTable();
  // The inode number is 64 bits wide even where a long is not (an overlay file system sets
  // its high bits), and the kernel lists it whole.
  char file[64];
  std::snprintf(file, sizeof file, " %02x:%02x:%llu ", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  std::size_t lineStart = 0;
  while (lineStart < table.size()) {
    std::size_t lineEnd = table.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = table.size();
    std::string line = table.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line.find("->") != std::string::npos) continue;
    std::size_t write = line.find(" WRITE ");
    if (line.find("FLOCK") == std::string::npos || write == std::string::npos) continue;
    if (line.find(file) == std::string::npos) continue;
    return static_cast<pid_t>(std::strtol(line.c_str() + write + 7, nullptr, 10));
  }
  return std::nullopt;
}
#endif

}  // namespace

std::optional<pid_t> lockHolder(int descriptor, const struct stat& info) {
  if (std::optional<pid_t> holder = fcntlWriteLockHolder(descriptor)) return holder;
#ifdef __linux__
  return exclusiveFlockHolder(info);
#else
  (void)info;
  return std::nullopt;
#endif
}

}  // namespace quillmar
