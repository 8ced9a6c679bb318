// SPDX-License-Identifier: ISC
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <stdexcept>

namespace quillmar::integration {

namespace fs = std::filesystem;

namespace {

const char kFiller[] = " Not enough info since user maintenance";
const char kClearSequence[] = "\x1b[40m\x1b[2J";

[[noreturn]] void failWith(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// The program file that execv should start: argv[0] itself when it names a path, else the
// first executable of that name on PATH.
std::string locate(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= directories.size()) {
    std::size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string candidate = directories.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

std::string colourSequence(int number) { return "\x1b[1;" + std::to_string(number) + ";40m"; }

// The colour of entry line k (0-based): the cycle runs 32 to 37, then 31 onwards.
int entryColour(int k) { return 31 + (k + 1) % 7; }

std::string headerText(const std::string& boardName) {
  return "   The last ten callers of " + boardName + " were:\r\n";
}

std::string colourOpening(const std::string& boardName) {
  return std::string("\r\n\r\n") + kClearSequence + "\x02\r\n" + colourSequence(31) + headerText(boardName) + "\r\n";
}

std::string plainOpening(const std::string& boardName) {
  return "\r\n\r\n\x0c\x02\r\n" + headerText(boardName) + "\r\n";
}

std::string colourClosing() { return std::string("\r\n\x05\x10") + kClearSequence + "\r\n"; }

std::string plainClosing() { return "\r\n\x05\x10\x0c\r\n"; }

bool isEntrySentence(const std::string& text) {
  static const std::regex sentence(
      "[A-Z0-9 ]+ called (this |yesterday |last )(morning|afternoon|evening|night) at [0-9]{1,2}:[0-9]{2} [ap]\\.m\\.");
  return text == kFiller || std::regex_match(text, sentence);
}

}  // namespace

fs::path programPath() { return fs::path(QUILLMAR_PROGRAM); }

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  std::string program = locate(argv.at(0));
  if (program.empty()) throw std::runtime_error("no program " + argv[0]);
  std::vector<char*> arguments;
  for (const std::string& word : argv) arguments.push_back(const_cast<char*>(word.c_str()));
  arguments.push_back(nullptr);
  std::string directory = options.directory.string();

  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) failWith("pipe2");
  auto started = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) failWith("fork");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: other threads may be running.
    int nothing = open("/dev/null", O_RDONLY);
    if (nothing < 0 || dup2(nothing, 0) < 0 || dup2(outPipe[1], 1) < 0 || dup2(errPipe[1], 2) < 0) _exit(126);
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    if (options.fileSizeLimit) {
      rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    execv(program.c_str(), arguments.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);

  ProcessResult result;
  pollfd streams[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failWith("poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char chunk[4096];
      ssize_t got = read(streams[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(got));
        if (i == 0 && options.onOutput) options.onOutput(result.out);
      } else if (got == 0 || errno != EINTR) {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) failWith("waitpid");
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ProcessResult runQuillmar(const std::vector<std::string>& words, const ProcessOptions& options) {
  std::vector<std::string> argv{programPath().string()};
  argv.insert(argv.end(), words.begin(), words.end());
  return runProcess(argv, options);
}

bool onPath(const std::string& program) { return !locate(program).empty(); }

std::string readFile(const fs::path& path) {
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) failWith("open " + path.string());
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

void writeFile(const fs::path& path, const std::string& bytes) {
  int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) failWith("create " + path.string());
  if (write(descriptor, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) failWith("write");
  close(descriptor);
}

TempBoard::TempBoard() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quillmar-it-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) failWith("mkdtemp");
  root_ = pattern;
  // Open to every user, so that a run under another user id can reach the board.
  chmod(root_.c_str(), 0755);
  fs::create_directory(boardDirectory());
  fs::create_directory(outDirectory());
  setBoardDirectory("board");
}

TempBoard::~TempBoard() {
  std::error_code ignored;
  // Directories made read-only by a test must be writable again for their entries to go.
  for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(root_, ignored);
}

void TempBoard::setBoardDirectory(const std::string& directory) {
  writeFile(config(), "out/NEWS\r\n" + directory + "\r\n" + kBoardName + "\r\ncls\r\n");
}

ProcessResult TempBoard::run(ProcessOptions options) const {
  options.directory = root_;
  return runQuillmar({"board.cfg"}, options);
}

std::vector<std::string> TempBoard::temporaries() const {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(outDirectory())) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".")) names.push_back(name);
  }
  return names;
}

std::string logEntry(const std::string& name, const std::string& time, const std::string& number) {
  return "CALLER #" + number + "\r\n  " + name + " called at " + time + " on 01-02-80 using 2400 baud\r\n" +
         "   Logged off after 12 minutes\r\n";
}

std::string logPreamble() {
  std::string line = "Board log opened 01-01-80 by the sysop; entries follow below this line";
  line.resize(118, '.');
  return line + "\r\n";
}

BulletinPair expectedBulletins(const std::vector<std::string>& sentences, const std::string& boardName) {
  BulletinPair pair{colourOpening(boardName), plainOpening(boardName)};
  for (int k = 0; k < 10; ++k) {
    std::string text = k < static_cast<int>(sentences.size()) ? sentences[static_cast<std::size_t>(k)] : kFiller;
    pair.colour += colourSequence(entryColour(k)) + " " + text + "\r\n";
    pair.plain += " " + text + "\r\n";
  }
  pair.colour += colourClosing();
  pair.plain += plainClosing();
  return pair;
}

std::string countsOutput(int entries) {
  std::string counts;
  for (int i = 1; i <= entries; ++i) counts.append(" ").append(std::to_string(i)).append(" ");
  return counts;
}

std::string normalRunOutput(int entries) {
  return "QUILLMAR Working...\r\n" + countsOutput(entries) + "Done.  \r\nCompliments of Glenmorrow - (555)555-0123\r\n";
}

bool isCompleteBulletin(const std::string& bytes, bool colour, const std::string& boardName, std::string& why) {
  std::string opening = colour ? colourOpening(boardName) : plainOpening(boardName);
  std::string closing = colour ? colourClosing() : plainClosing();
  if (bytes.empty()) {
    why = "empty file";
    return false;
  }
  if (!bytes.starts_with(opening)) {
    why = "opening lines differ";
    return false;
  }
  if (bytes.size() < opening.size() + closing.size() || !bytes.ends_with(closing)) {
    why = "closing lines missing (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  std::string body = bytes.substr(opening.size(), bytes.size() - opening.size() - closing.size());
  std::size_t at = 0;
  for (int k = 0; k < 10; ++k) {
    std::string lead = (colour ? colourSequence(entryColour(k)) : "") + " ";
    std::size_t end = body.find("\r\n", at);
    if (end == std::string::npos || body.compare(at, lead.size(), lead) != 0) {
      why = "entry line " + std::to_string(k + 1) + " malformed";
      return false;
    }
    std::string text = body.substr(at + lead.size(), end - at - lead.size());
    if (!isEntrySentence(text)) {
      why = "entry line " + std::to_string(k + 1) + " is not a sentence: " + text;
      return false;
    }
    at = end + 2;
  }
  if (at != body.size()) {
    why = "more than ten entry lines";
    return false;
  }
  return true;
}

LockHolder::LockHolder(const fs::path& path, Kind kind) {
  int ready[2];
  int releasePipe[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(releasePipe, O_CLOEXEC) != 0) failWith("pipe2");
  pid_ = fork();
  if (pid_ < 0) failWith("fork");
  if (pid_ == 0) {
    close(ready[0]);
    close(releasePipe[1]);
    int descriptor = open(path.c_str(), O_RDWR);
    if (descriptor < 0) _exit(1);
    bool locked = false;
    if (kind == Kind::flock) {
      locked = flock(descriptor, LOCK_EX) == 0;
    } else {
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      locked = fcntl(descriptor, F_SETLKW, &whole) == 0;
    }
    if (!locked || write(ready[1], "L", 1) != 1) _exit(1);
    char ignored = 0;
    // Holds the lock until the parent writes or goes away.
    while (read(releasePipe[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(ready[1]);
  close(releasePipe[0]);
  releaseWrite_ = releasePipe[1];
  char answer = 0;
  ssize_t got = read(ready[0], &answer, 1);
  close(ready[0]);
  if (got != 1) {
    release();
    throw std::runtime_error("the lock holder could not lock " + path.string());
  }
}

LockHolder::~LockHolder() { release(); }

void LockHolder::release() {
  if (pid_ < 0) return;
  close(releaseWrite_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace quillmar::integration
