// SPDX-License-Identifier: ISC
// pty_relay.cpp -- a pseudo-terminal relay that holds back the terminal's answers
// A slow link for the terminal tests: runs a command on a pseudo-terminal of its own, of the
// size of the terminal it is started on, and relays the bytes both ways, holding back what
// that terminal sends (keys, and its answers to questions) for the given number of
// milliseconds, or dropping it altogether; and, when a second number follows a slash, holding
// back what the command writes for that many milliseconds.
//
// With --modes it also plays a terminal that tells how its modes stand, as tmux cannot: it
// follows automatic wrapping (mode 7) and the cursor's visibility (mode 25) in what the
// command writes, both set at the start, and answers the command's mode questions
// (ESC [ ? mode $ p) with ESC [ ? mode ; 1 or 2 $ y (0 for another mode), as held back as the
// terminal's own answers. The questions still go on to the terminal, which ignores them.
//
//   pty_relay [--modes] MILLISECONDS[/MILLISECONDS]|drop COMMAND [ARGUMENT...]
//
// It ends when the command has ended and its output is relayed, with the command's status
// (128 + N for a death by signal N), giving its own terminal back its modes.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

struct Held {
  double due;  // seconds on the monotonic clock
  std::string bytes;
};

double now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

bool writeAll(int descriptor, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t written = write(descriptor, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "pty_relay: %s: %s\n", what, strerror(errno));
  exit(125);
}

// Starts the command as the leader of a new session whose controlling terminal is the
// pseudo-terminal's other end.
pid_t startCommand(const char* name, char** command) {
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid > 0) return pid;
  if (setsid() < 0) _exit(126);
  int terminal = open(name, O_RDWR);
  if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) < 0) _exit(126);
  if (dup2(terminal, 0) < 0 || dup2(terminal, 1) < 0 || dup2(terminal, 2) < 0) _exit(126);
  if (terminal > 2) close(terminal);
  closefrom(3);
  execvp(command[0], command);
  _exit(127);
}

int statusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Follows the private modes set and reset in what the command writes (ESC [ ? n ; ... h or l)
// and answers its mode questions, byte by byte across the chunks read.
class ModeFollower {
 public:
  // The answers to the questions that the bytes complete.
  std::string take(const char* bytes, size_t length) {
    std::string answers;
    for (size_t i = 0; i < length; ++i) {
      char byte = bytes[i];
      if (byte == '\033') {
        stage_ = Stage::escape;
      } else if (stage_ == Stage::escape) {
        stage_ = byte == '[' ? Stage::control : Stage::text;
        sequence_.clear();
      } else if (stage_ == Stage::control && byte >= 0x20 && byte <= 0x3F) {
        sequence_ += byte;  // parameters and intermediates
      } else if (stage_ == Stage::control) {
        answers += finish(byte);
        stage_ = Stage::text;
      }
    }
    return answers;
  }

 private:
  enum class Stage { text, escape, control };

  std::string finish(char final) {
    if (sequence_.empty() || sequence_[0] != '?') return "";
    if (final == 'p' && sequence_.back() == '$') {
      int mode = atoi(sequence_.c_str() + 1);
      int setting = mode == 7 ? (autowrap_ ? 1 : 2) : mode == 25 ? (cursorShown_ ? 1 : 2) : 0;
      return "\033[?" + std::to_string(mode) + ";" + std::to_string(setting) + "$y";
    }
    if (final != 'h' && final != 'l') return "";
    size_t at = 1;
    while (at < sequence_.size()) {
      int mode = atoi(sequence_.c_str() + at);
      if (mode == 7) autowrap_ = final == 'h';
      if (mode == 25) cursorShown_ = final == 'h';
      size_t next = sequence_.find(';', at);
      at = next == std::string::npos ? sequence_.size() : next + 1;
    }
    return "";
  }

  Stage stage_ = Stage::text;
  std::string sequence_;
  bool autowrap_ = true;
  bool cursorShown_ = true;
};

}  // namespace

int main(int argc, char** argv) {
  bool modes = argc > 1 && strcmp(argv[1], "--modes") == 0;
  if (modes) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    fprintf(stderr, "usage: pty_relay [--modes] MILLISECONDS[/MILLISECONDS]|drop COMMAND [ARGUMENT...]\n");
    return 125;
  }
  bool drop = strcmp(argv[1], "drop") == 0;
  double delay = drop ? 0 : atof(argv[1]) / 1000.0;
  const char* slash = strchr(argv[1], '/');
  double outputDelay = slash != nullptr ? atof(slash + 1) / 1000.0 : 0;

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) fail("posix_openpt");
  const char* name = ptsname(master);
  if (name == nullptr) fail("ptsname");
  winsize window{};
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &window) == 0) ioctl(master, TIOCSWINSZ, &window);

  // The inner end stays open here too, so that the outer end never reads as hung up before
  // the command has opened it; the relay ends when the command does.
  int inner = open(name, O_RDWR | O_NOCTTY);
  if (inner < 0) fail("open the inner terminal");
  // The outer terminal passes every byte through unchanged; the inner one does the editing.
  termios outer{};
  bool outerIsTerminal = tcgetattr(STDIN_FILENO, &outer) == 0;
  if (outerIsTerminal) {
    tcsetattr(inner, TCSANOW, &outer);
    termios raw = outer;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  signal(SIGPIPE, SIG_IGN);

  pid_t child = startCommand(name, argv + 2);
  std::deque<Held> held;
  std::deque<Held> shown;  // what the command wrote, on its way to the terminal
  ModeFollower follower;
  int status = 0;
  bool ended = false;
  bool inputOpen = true;
  for (;;) {
    if (!ended && waitpid(child, &status, WNOHANG) == child) ended = true;
    while (!held.empty() && held.front().due <= now()) {
      writeAll(master, held.front().bytes.data(), held.front().bytes.size());
      held.pop_front();
    }
    while (!shown.empty() && shown.front().due <= now()) {
      writeAll(STDOUT_FILENO, shown.front().bytes.data(), shown.front().bytes.size());
      shown.pop_front();
    }
    int timeout = 50;
    for (const std::deque<Held>* queue : {&held, &shown}) {
      if (queue->empty()) continue;
      timeout = std::min(timeout, std::max(0, static_cast<int>((queue->front().due - now()) * 1000) + 1));
    }
    if (ended) timeout = std::min(timeout, 20);
    pollfd streams[2] = {{inputOpen ? STDIN_FILENO : -1, POLLIN, 0}, {master, POLLIN, 0}};
    int ready = poll(streams, 2, timeout);
    if (ready < 0 && errno != EINTR) fail("poll");
    if (ready <= 0) {
      if (ended && shown.empty()) break;  // the command is gone and has nothing more to show
      continue;
    }
    char chunk[4096];
    if (streams[0].revents != 0) {
      ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
      if (got <= 0) {
        inputOpen = false;
      } else if (!drop) {
        held.push_back(Held{now() + delay, std::string(chunk, static_cast<size_t>(got))});
      }
    }
    if (streams[1].revents != 0) {
      ssize_t got = read(master, chunk, sizeof chunk);
      if (got <= 0 && shown.empty()) break;
      if (got > 0) {
        shown.push_back(Held{now() + outputDelay, std::string(chunk, static_cast<size_t>(got))});
        std::string answers = modes ? follower.take(chunk, static_cast<size_t>(got)) : "";
        if (!answers.empty() && !drop) held.push_back(Held{now() + outputDelay + delay, answers});
      }
    }
  }
  for (const Held& rest : shown) writeAll(STDOUT_FILENO, rest.bytes.data(), rest.bytes.size());
  if (!ended) waitpid(child, &status, 0);
  if (outerIsTerminal) tcsetattr(STDIN_FILENO, TCSANOW, &outer);
  return statusOf(status);
}
