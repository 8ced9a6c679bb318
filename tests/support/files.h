// SPDX-License-Identifier: ISC
// files.h -- real files and lock holders for the tests that touch the disk
#pragma once

// Real files for the tests that touch the disk: whole-file reads and writes, and a process
// that holds a lock on a file. Header-only and independent of the program's code.

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quillmar::testing {

/// Every byte of the file; throws when it cannot be opened.
inline std::string readFile(const std::filesystem::path& path) {
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw std::runtime_error("open " + path.string() + ": " + std::strerror(errno));
  std::string bytes;
  char chunk[8192];
  for (;;) {
    ssize_t got = read(descriptor, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  close(descriptor);
  return bytes;
}

/// Creates or empties the file (mode 0644 when new) and writes the bytes; throws on failure.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) throw std::runtime_error("create " + path.string() + ": " + std::strerror(errno));
  bool whole = write(descriptor, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(descriptor);
  if (!whole) throw std::runtime_error("write " + path.string() + ": " + std::strerror(errno));
}

/// A child process that holds a lock on a file until released: a flock(2) lock or an fcntl
/// lock over the whole file, exclusive (write) or shared (read). A directory, which can only
/// be opened for reading, takes flock locks.
class LockHolder {
 public:
  enum class Kind { flock, flockShared, fcntlWrite, fcntlRead };

  /// The command name the holder gives itself, as the board software would show.
  static constexpr const char* kName = "board";

  /// Returns once the lock is held; throws when it cannot be taken. With otherLocks, the holder
  /// then takes that many fcntl locks on single bytes of a file of its own, staying on one
  /// processor: /proc/locks lists a processor's locks newest first, so they all come before
  /// its lock on the file there.
  LockHolder(const std::filesystem::path& path, Kind kind, int otherLocks = 0) {
    const int openMode = std::filesystem::is_directory(path) ? O_RDONLY : O_RDWR;
    int ready[2];
    int hold[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      prctl(PR_SET_NAME, kName);
      // Keeps no other descriptor of the parent's: a holder started while another one holds
      // its lock would otherwise keep that one's release pipe open, and it would never let go.
      for (int descriptor = 3; descriptor < 1024; ++descriptor) {
        if (descriptor != ready[1] && descriptor != hold[0]) close(descriptor);
      }
      if (otherLocks > 0) stayOnThisProcessor();
      int descriptor = open(path.c_str(), openMode);
      if (descriptor < 0 || !takeLock(descriptor, kind) || !takeOtherLocks(otherLocks) ||
          write(ready[1], "L", 1) != 1) {
        _exit(1);
      }
      char ignored = 0;
      // Holds the lock until the parent writes or goes away.
      while (read(hold[0], &ignored, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    releaseEnd_ = hold[1];
    char answer = 0;
    ssize_t got = read(ready[0], &answer, 1);
    close(ready[0]);
    if (got != 1) {
      release();
      throw std::runtime_error("the lock holder could not lock " + path.string());
    }
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() { release(); }

  /// The process that holds the lock.
  pid_t pid() const { return pid_; }

  /// Lets the lock go and waits for the holder to end.
  void release() {
    if (pid_ < 0) return;
    close(releaseEnd_);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  static void stayOnThisProcessor() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
  }

  // Locks on every other byte, so that no two of them merge into one.
  static bool takeOtherLocks(int count) {
    if (count == 0) return true;
    std::string name = (std::filesystem::temp_directory_path() / "quillmar-locks-XXXXXX").string();
    int descriptor = mkstemp(name.data());
    if (descriptor < 0) return false;
    unlink(name.c_str());
    for (int lock = 0; lock < count; ++lock) {
      struct flock one {};
      one.l_type = F_WRLCK;
      one.l_whence = SEEK_SET;
      one.l_start = 2 * static_cast<off_t>(lock);
      one.l_len = 1;
      if (fcntl(descriptor, F_SETLK, &one) != 0) return false;
    }
    return true;
  }

  static bool takeLock(int descriptor, Kind kind) {
    switch (kind) {
      case Kind::flock: return ::flock(descriptor, LOCK_EX) == 0;
      case Kind::flockShared: return ::flock(descriptor, LOCK_SH) == 0;
      case Kind::fcntlWrite:
      case Kind::fcntlRead: {
        struct flock whole {};
        whole.l_type = kind == Kind::fcntlWrite ? F_WRLCK : F_RDLCK;
        whole.l_whence = SEEK_SET;
        return fcntl(descriptor, F_SETLKW, &whole) == 0;
      }
    }
    return false;
  }

  pid_t pid_ = -1;
  int releaseEnd_ = -1;
};

}  // namespace quillmar::testing
