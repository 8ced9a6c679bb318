// SPDX-License-Identifier: ISC
// holders.cpp -- finds the process that holds a lock on a file, and its command name
#include "platform/posix/holders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string_view>

#ifdef __linux__
#include <sys/file.h>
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
// What the kernel says of an exclusive flock(2) lock on the file, which no F_GETLK reports.
enum class FlockAnswer { free, held, unknown };

// Asks by taking a shared flock lock without waiting and letting it go at once: only another
// open file's exclusive lock refuses it. For the moment it is held, it would refuse an exclusive
// flock lock taken without waiting by another process, which must expect that of any reader
// anyway; one that waits is held up by two system calls. Reading /proc/locks instead would
// stop every lock and unlock on the machine while the kernel writes the table out, for the
// 10 to 30 ms of a start after an idle spell and longer with many locks held, the board's own
// locks included. A file system without flock locks gives no answer.
FlockAnswer exclusiveFlock(int descriptor) {
  for (;;) {
    if (flock(descriptor, LOCK_SH | LOCK_NB) == 0) {
      flock(descriptor, LOCK_UN);
      return FlockAnswer::free;
    }
    if (errno == EWOULDBLOCK) return FlockAnswer::held;
    if (errno != EINTR) return FlockAnswer::unknown;
  }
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

// The holder named by the first line among the whole lines that lists an exclusive flock lock
// held on the file: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF". Waiting requests
// carry "->".
std::optional<pid_t> flockHolderIn(std::string_view lines, std::string_view file) {
  for (std::size_t at = lines.find(file); at != std::string_view::npos; at = lines.find(file, at + 1)) {
    std::size_t start = lines.rfind('\n', at);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = lines.substr(start, at - start);
    std::size_t write = line.find(" WRITE ");
    if (line.find("FLOCK") == std::string_view::npos || write == std::string_view::npos ||
        line.find("->") != std::string_view::npos) {
      continue;
    }
    std::string_view digits = line.substr(write + 7);
    pid_t holder = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), holder);
    return holder;
  }
  return std::nullopt;
}

}  // namespace

std::optional<pid_t> lockTableFlockHolder(int table, const struct stat& info) {
  char name[64];
  const std::string_view file = lockTableName(info, name);
  char chunk[4096];
  std::size_t held = 0;  // bytes of the chunk not yet looked at: the start of a line
  for (;;) {
    ssize_t got = read(table, chunk + held, sizeof chunk - held);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return flockHolderIn({chunk, held}, file);  // a last line without its line end
    held += static_cast<std::size_t>(got);
    const std::string_view lines(chunk, held);
    std::size_t lastLineEnd = lines.rfind('\n');
    if (lastLineEnd == std::string_view::npos) {
      if (held == sizeof chunk) held = 0;  // a line longer than the chunk names no lock
      continue;
    }
    if (std::optional<pid_t> holder = flockHolderIn(lines.substr(0, lastLineEnd + 1), file)) return holder;
    held -= lastLineEnd + 1;
    std::memmove(chunk, chunk + lastLineEnd + 1, held);
  }
}

namespace {

// The holder of an exclusive flock lock on the file as /proc/locks lists it.
std::optional<pid_t> machineFlockHolder(const struct stat& info) {
  int table = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (table < 0) return std::nullopt;
  std::optional<pid_t> holder = lockTableFlockHolder(table, info);
  ::close(table);
  return holder;
}

// The holder of a flock lock known to be held. The kernel hands the table out a piece at a
// time, so locks taken or let go elsewhere between two pieces can carry the holder's line past
// the read; another reading finds it unless the holder has let go meanwhile.
std::optional<pid_t> heldFlockHolder(const struct stat& info) {
  constexpr int kReadings = 3;
  for (int reading = 1; reading <= kReadings; ++reading) {
    if (std::optional<pid_t> holder = machineFlockHolder(info)) return holder;
  }
  return std::nullopt;
}
#endif

}  // namespace

std::optional<pid_t> lockHolder(int descriptor, const struct stat& info) {
  if (std::optional<pid_t> holder = fcntlWriteLockHolder(descriptor)) return holder;
#ifdef __linux__
  switch (exclusiveFlock(descriptor)) {
    case FlockAnswer::free: return std::nullopt;
    // The holder may have let go since: the file was held all the same.
    case FlockAnswer::held: return heldFlockHolder(info).value_or(0);
    case FlockAnswer::unknown: return machineFlockHolder(info);
  }
#endif
  (void)info;
  return std::nullopt;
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
