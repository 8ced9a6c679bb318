// SPDX-License-Identifier: ISC
// harness.cpp -- boards in temporary directories and the executable run on them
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

// Reads errno at the moment it is called, so call it directly after the failing call, before any
// cleanup that could change errno.
[[noreturn]] void failWith(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// The program file that execv should start: argv[0] itself when it names a path, else the
// first executable of that name on PATH.
std::string locate(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  // The fallback list serves when PATH is unset. The loop below cuts at each colon: for
  // "/usr/bin:/bin" the first cut is at 8, the second runs to the size, 13, and start then becomes
  // 14, which ends the loop.
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= directories.size()) {
    std::size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string candidate = directories.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  // An empty string means not found: runProcess turns it into an exception, onPath into false.
  return "";
}

// Our environment with the options' variables in place of inherited ones of the same name.
std::vector<std::string> childEnvironment(const ProcessOptions& options, int outputDescriptor) {
  std::vector<std::string> added = options.environment;
  if (options.outputIsJournal) {
    struct stat output {};
    // The device and inode of the pipe's write end identify the stream. The child's standard
    // output is a duplicate of that descriptor, so its own fstat gives the same pair, and the
    // variable matches as it does for a systemd service.
    if (fstat(outputDescriptor, &output) != 0) failWith("fstat");
    added.push_back("JOURNAL_STREAM=" + std::to_string(output.st_dev) + ":" + std::to_string(output.st_ino));
  }
  std::vector<std::string> all;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string inherited = *entry;
    // The name keeps its "=", so that an added "PATH=x" replaces an inherited "PATH=" but not
    // "PATHS=".
    std::string name = inherited.substr(0, inherited.find('=') + 1);
    bool replaced = false;
    for (const std::string& variable : added) replaced = replaced || variable.starts_with(name);
    if (!replaced) all.push_back(inherited);
  }
  all.insert(all.end(), added.begin(), added.end());
  return all;
}

// Accepts the filler of an unused line or a sentence with a caller's name in capitals, digits and
// spaces. Only the form of the time is checked, not its range: "0:10 a.m." passes, and so would
// "99:99 p.m.".
bool isEntrySentence(const std::string& text) {
  static const std::regex sentence(
      "[A-Z0-9 ]+ called (this |yesterday |last )(morning|afternoon|evening|night) at [0-9]{1,2}:[0-9]{2} [ap]\\.m\\.");
  return text == kFiller || std::regex_match(text, sentence);
}

}  // namespace

fs::path programPath() { return fs::path(QUILLMAR_PROGRAM); }

// Splits the emulator's command at spaces, where repeated spaces give no empty word, and puts the
// program last. With no emulator the result is the program alone, which is what emulated() tests
// by counting words. Quotes have no meaning here, so a path holding a space would be split.
std::vector<std::string> programCommand(const fs::path& program) {
  std::vector<std::string> words;
  std::string emulator = QUILLMAR_EMULATOR;
  std::size_t start = 0;
  while (start < emulator.size()) {
    std::size_t end = emulator.find(' ', start);
    if (end == std::string::npos) end = emulator.size();
    if (end > start) words.push_back(emulator.substr(start, end - start));
    start = end + 1;
  }
  words.push_back(program.string());
  return words;
}

bool emulated() { return programCommand().size() > 1; }

std::string programShellCommand(const fs::path& program) {
  std::string command;
  for (const std::string& word : programCommand(program)) {
    std::string quoted = "'";
    // A single quote cannot stand inside a single-quoted word, so it closes the quotes, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += (command.empty() ? "" : " ") + quoted + "'";
  }
  return command;
}

void placeProgram(const fs::path& path) {
  if (!emulated()) {
    fs::create_symlink(programPath(), path);
    return;
  }
  // A symbolic link could not carry the emulator's words, so a script stands in for the program.
  // Its exec keeps the process id, so a signal sent to that id reaches the emulator and not a
  // waiting shell.
  writeFile(path, "#!/bin/sh\nexec " + programShellCommand() + " \"$@\"\n");
  fs::permissions(path, fs::perms(0755));
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  // Looked up before the fork because execve does not search PATH, and the search allocates
  // memory, which the child must not do.
  std::string program = locate(argv.at(0));
  if (program.empty()) throw std::runtime_error("no program " + argv[0]);
  std::vector<char*> arguments;
  for (const std::string& word : argv) arguments.push_back(const_cast<char*>(word.c_str()));
  arguments.push_back(nullptr);
  std::string directory = options.directory.string();

  int outPipe[2];
  int errPipe[2];
  // Tests run this from several threads at once. Without O_CLOEXEC a child started by another
  // thread could keep a copy of these write ends across its exec, and the reading below would not
  // see end of file until that child ended too. The copies that dup2 makes on 1 and 2 do not
  // inherit the flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) failWith("pipe2");
  std::vector<std::string> environment = childEnvironment(options, outPipe[1]);
  std::vector<char*> variables;
  for (std::string& variable : environment) variables.push_back(variable.data());
  variables.push_back(nullptr);
  auto started = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) failWith("fork");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec: other threads may be running.
    int nothing = open("/dev/null", O_RDONLY);
    // A failed setup step in the child shows as exit status 126 and a failed execve as 127; no
    // exception reaches the parent for either.
    if (nothing < 0 || dup2(nothing, 0) < 0 || dup2(outPipe[1], 1) < 0 || dup2(errPipe[1], 2) < 0) _exit(126);
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    if (options.fileSizeLimit) {
      rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    execve(program.c_str(), arguments.data(), variables.data());
    _exit(127);
  }
  // While the parent holds a write end open, read never reports end of file and the loop below
  // would not finish.
  close(outPipe[1]);
  close(errPipe[1]);
  // Runs before any output is read: a child that fills a pipe waits until this callback returns.
  if (options.onStart) options.onStart(pid);

  ProcessResult result;
  // Both pipes are watched together. Reading one to its end first could deadlock, with the child
  // blocked on the other pipe once that is full.
  pollfd streams[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(streams, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failWith("poll");
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up included, so output still in the pipe is collected
      // before read returns 0.
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char chunk[4096];
      ssize_t got = read(streams[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(got));
        // The callback gets the whole output so far, not just the new chunk, so text split over
        // two reads can still be found.
        if (i == 0 && options.onOutput) options.onOutput(result.out);
      } else if (got == 0 || errno != EINTR) {
        close(streams[i].fd);
        // poll skips negative descriptors, so a closed stream no longer wakes the loop.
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
  // Only one of the two fields is set; the other keeps its initial value.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ProcessResult runQuillmar(const std::vector<std::string>& words, const ProcessOptions& options) {
  std::vector<std::string> argv = programCommand();
  argv.insert(argv.end(), words.begin(), words.end());
  return runProcess(argv, options);
}

bool onPath(const std::string& program) { return !locate(program).empty(); }

bool straceWorks() {
  // The trial run happens once per process and its answer is kept. It also covers a strace that is
  // installed but not permitted to trace.
  static const bool works =
      !emulated() && onPath("strace") && runProcess({"strace", "-qq", "-o", "/dev/null", "true"}).exitStatus == 0;
  return works;
}

std::vector<std::string> underStrace(const std::vector<std::string>& options) {
  // LeakSanitizer cannot work in a traced process and would make a sanitized program fail at its
  // exit, so leak detection is turned off.
  std::vector<std::string> words{"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-qq"};
  words.insert(words.end(), options.begin(), options.end());
  return words;
}

bool endedBySignal(const ProcessResult& result, int signal) {
  // A shell or other wrapper reports a signal as status 128 plus its number, so SIGTERM (15) may
  // arrive as exit status 143.
  return result.signal == signal || result.exitStatus == 128 + signal;
}

TempBoard::TempBoard() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quillmar-it-XXXXXX";
  // mkdtemp writes the chosen name over the X's in pattern itself, which is why the string is
  // passed as writable data and used again below.
  if (mkdtemp(pattern.data()) == nullptr) failWith("mkdtemp");
  // Without links, as the run finds its working directory.
  root_ = fs::canonical(pattern);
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
    // Permissions are widened before the iterator steps into the directory. Links are left out
    // because the change would apply to their target, which may lie outside the board.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(root_, ignored);
}

// Creates the lock file ahead of the run, writable by every user whatever the umask, for runs
// whose user cannot create files in the bulletin directory.
void TempBoard::shareLockFile() const {
  const std::filesystem::path lockFile = outDirectory() / ".quillmar.lock";
  writeFile(lockFile, "");
  std::filesystem::permissions(lockFile, std::filesystem::perms(0222));
}

void TempBoard::setBoardDirectory(const std::string& directory) {
  writeFile(config(), "out/NEWS\r\n" + directory + "\r\n" + kBoardName + "\r\ncls\r\n");
}

ProcessResult TempBoard::run(ProcessOptions options) const {
  // Replaces whatever directory the caller gave, since the configuration's relative items are
  // resolved from the working directory.
  options.directory = root_;
  return runQuillmar({"board.cfg"}, options);
}

std::optional<std::vector<std::string>> TempBoard::commandAsNobody(const std::vector<std::string>& prefix) const {
  return commandAs(65534, 65534, prefix);
}

std::optional<std::vector<std::string>> TempBoard::commandAs(uid_t user, gid_t group,
                                                             const std::vector<std::string>& prefix,
                                                             const std::string& config) const {
  if (geteuid() != 0 || !onPath("setpriv")) return std::nullopt;
  fs::path copy = root_ / "quillmar";
  std::error_code ignored;
  // The copy lies inside the board because the other user may have no access to the build
  // directory. Errors are ignored here, as the probe below tests the outcome.
  fs::copy_file(programPath(), copy, fs::copy_options::skip_existing, ignored);
  std::vector<std::string> command{"setpriv", "--reuid=" + std::to_string(user), "--regid=" + std::to_string(group),
                                   "--clear-groups"};
  ProcessOptions options;
  options.directory = root_;
  std::vector<std::string> probe = command;
  probe.insert(probe.end(), {"sh", "-c", "test -r '" + config + "' && test -x quillmar"});
  // The probe runs as the target user from the board's root and checks both files, so callers can
  // skip the test when nothing is returned.
  if (runProcess(probe, options).exitStatus != 0) return std::nullopt;
  command.insert(command.end(), prefix.begin(), prefix.end());
  // The program's path is relative, so the returned command has to be started with the board's
  // root as its working directory.
  for (const std::string& word : programCommand("./quillmar")) command.push_back(word);
  command.push_back(config);
  return command;
}

std::vector<std::string> TempBoard::temporaries() const {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(outDirectory())) {
    std::string name = entry.path().filename().string();
    // Counts every dot file but the lock file, which is expected to stay between runs.
    if (name.starts_with(".") && name != ".quillmar.lock") names.push_back(name);
  }
  return names;
}

std::string boardEntry(const std::string& name, const std::string& time, const std::string& number) {
  return logEntry(name, time, "01-02-80", number) + kLogoffLine;
}

std::string logPreamble() {
  std::string line = "Board log opened 01-01-80 by the sysop; entries follow below this line";
  // Padding to 118 characters plus CR LF makes the preamble exactly 120 bytes, the offset at which
  // the first entry after it starts.
  line.resize(118, '.');
  return line + "\r\n";
}

BulletinPair boardBulletins(const std::vector<std::string>& sentences) {
  return expectedBulletins(TempBoard::kBoardName, sentences);
}

// Checks the form without knowing the callers: fixed opening, ten entry lines, fixed closing. The
// reason is written to why only when the result is false.
bool isCompleteBulletin(const std::string& bytes, bool color, const std::string& boardName, std::string& why) {
  std::string opening = color ? bulletinOpening(boardName).color : bulletinOpening(boardName).plain;
  std::string closing = color ? bulletinClosing().color : bulletinClosing().plain;
  if (bytes.empty()) {
    why = "empty file";
    return false;
  }
  if (!bytes.starts_with(opening)) {
    why = "opening lines differ";
    return false;
  }
  // The size is compared first so that opening and closing cannot share bytes in a short file,
  // which would also make the length of body below wrap around.
  if (bytes.size() < opening.size() + closing.size() || !bytes.ends_with(closing)) {
    why = "closing lines missing (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  std::string body = bytes.substr(opening.size(), bytes.size() - opening.size() - closing.size());
  std::size_t at = 0;
  for (int k = 1; k <= 10; ++k) {
    // In the color bulletin the expected sequence depends on the line's number, so lines in the
    // wrong order fail as well; a plain line starts with just a space.
    std::string lead = (color ? colorSequence(entryColor(k)) : "") + " ";
    std::size_t end = body.find("\r\n", at);
    if (end == std::string::npos || body.compare(at, lead.size(), lead) != 0) {
      why = "entry line " + std::to_string(k) + " malformed";
      return false;
    }
    std::string text = body.substr(at + lead.size(), end - at - lead.size());
    if (!isEntrySentence(text)) {
      why = "entry line " + std::to_string(k) + " is not a sentence: " + text;
      return false;
    }
    at = end + 2;
  }
  // After ten lines at must stand at the end of body; anything left over is surplus.
  if (at != body.size()) {
    why = "more than ten entry lines";
    return false;
  }
  return true;
}

}  // namespace quillmar::integration
