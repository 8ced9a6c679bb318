// SPDX-License-Identifier: ISC
// holders.cpp -- finds the process that holds a lock on a file, and its command name
#include "platform/posix/holders.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <initializer_list>
#include <string_view>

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
// The lock table, read whole; a small one (as it nearly always is) into the chunk alone.
std::string_view readLockTable(char (&chunk)[4096], std::string& larger) {
  int locks = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (locks < 0) return {};
  std::size_t held = 0;
  for (;;) {
    ssize_t got = read(locks, chunk + held, sizeof chunk - held);
    if (got <= 0) break;
    held += static_cast<std::size_t>(got);
    if (held < sizeof chunk) continue;
    larger.append(chunk, held);
    held = 0;
  }
  ::close(locks);
  if (larger.empty()) return {chunk, held};
  larger.append(chunk, held);
  return larger;
}

// How /proc/locks names the file: " MAJOR:MINOR:INODE ", the device numbers in hexadecimal of
// two digits at least and the inode number in decimal (64 bits wide even where a long is not),
// written into the buffer.
std::string_view lockTableName(const struct stat& info, char (&name)[64]) {
  char digits[24];
  std::size_t length = 0;
  auto put = [&](std::string_view text) {
    text.copy(name + length, text.size());
    length += text.size();
  };
  put(" ");
  for (unsigned number : {major(info.st_dev), minor(info.st_dev)}) {
    if (number < 0x10) put("0");
    put({digits, std::to_chars(digits, digits + sizeof digits, number, 16).ptr});
    put(":");
  }
  put({digits, std::to_chars(digits, digits + sizeof digits, static_cast<unsigned long long>(info.st_ino)).ptr});
  put(" ");
  return {name, length};
}

// The holder of an exclusive flock(2) lock on the file, as /proc/locks lists it:
// "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF". Waiting requests carry "->".
std::optional<pid_t> exclusiveFlockHolder(const struct stat& info) {
  char chunk[4096];
  std::string larger;
  const std::string_view table = readLockTable(chunk, larger);
  char name[64];
  const std::string_view file = lockTableName(info, name);
  std::string_view rest = table;
  while (!rest.empty()) {
    std::size_t lineEnd = rest.find('\n');
    std::string_view line = rest.substr(0, lineEnd);
    rest.remove_prefix(lineEnd == std::string_view::npos ? rest.size() : lineEnd + 1);
    if (line.find(file) == std::string_view::npos || line.find("->") != std::string_view::npos) continue;
    std::size_t write = line.find(" WRITE ");
    if (line.find("FLOCK") == std::string_view::npos || write == std::string_view::npos) continue;
    std::string_view digits = line.substr(write + 7);
    pid_t holder = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), holder);
    return holder;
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

// /proc/PID/comm is Linux's; elsewhere the open fails and the name is not told.
std::string processName(long pid) {
  if (pid <= 0) return "";
  std::string path = "/proc/" + std::to_string(pid) + "/comm";
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return "";
  char name[64];
  ssize_t got = read(descriptor, name, sizeof name);
  close(descriptor);
  if (got <= 0) return "";
  std::string text(name, static_cast<std::size_t>(got));
  if (text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace quillmar
