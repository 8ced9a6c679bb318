// SPDX-License-Identifier: ISC
// harness.h -- boards in temporary directories and the executable run on them
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/expected.h"
#include "support/files.h"

namespace quillmar::integration {

using namespace quillmar::testing;

/// The quillmar executable under test.
std::filesystem::path programPath();

/// The words that start a program built for the target, by default the quillmar under test:
/// the program alone, or in a cross build the emulator's words and then the program.
std::vector<std::string> programCommand(const std::filesystem::path& program = programPath());

/// Whether the programs built for the target run here under an emulator (a cross build).
bool emulated();

/// The words of programCommand() as one command line for sh, each word quoted.
std::string programShellCommand(const std::filesystem::path& program = programPath());

/// Makes path start the quillmar under test, so that a shell can run it by that name: a
/// symbolic link to it, or in a cross build a script that hands it to the emulator.
void placeProgram(const std::filesystem::path& path);

/// Whether that executable was built with AddressSanitizer, whose runtime makes most of its
/// system calls, and whose leak check cannot work under strace.
constexpr bool kProgramSanitized = QUILLMAR_PROGRAM_SANITIZED != 0;

/// The words that run a command under strace with the given options: the leak check of a
/// sanitized executable is turned off, since it cannot work under ptrace.
std::vector<std::string> underStrace(const std::vector<std::string>& options);

/// What one child process did.
struct ProcessResult {
  int exitStatus = -1;  // the status it exited with, -1 when a signal ended it
  int signal = 0;       // the signal that ended it, 0 when it exited
  std::string out;      // everything it wrote to standard output
  std::string err;      // everything it wrote to standard error
  double seconds = 0;   // how long it ran
};

/// How to start a child process.
struct ProcessOptions {
  std::filesystem::path directory;                            // working directory ("" = ours)
  std::optional<unsigned long> fileSizeLimit;                 // RLIMIT_FSIZE in bytes
  std::function<void(const std::string& outSoFar)> onOutput;  // called as standard output grows
  std::function<void(pid_t child)> onStart;                   // called once the child is started
  std::vector<std::string> environment;                       // NAME=VALUE, replacing what is inherited
  bool outputIsJournal = false;  // JOURNAL_STREAM names standard output, as systemd sets it for a service
};

/// Runs argv[0] (searched on PATH when it holds no slash) with standard input from
/// /dev/null and both output streams captured through pipes, and waits for it to end.
/// Safe to call from several threads at once.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

/// Runs quillmar with the given command-line words.
ProcessResult runQuillmar(const std::vector<std::string>& words, const ProcessOptions& options = {});

/// Whether a program can be found on PATH.
bool onPath(const std::string& program);

/// Whether strace is installed and may trace the program under test here: ptrace can be
/// forbidden, and in a cross build strace would trace the emulator instead.
bool straceWorks();

/// Whether a process that a signal ended, directly or after its handler's cleanup, ended by
/// that signal.
bool endedBySignal(const ProcessResult& result, int signal);

/// A board in a fresh temporary directory, removed with everything in it at destruction:
/// ROOT/board.cfg naming the bulletin base ROOT/out/NEWS and the board directory ROOT/board.
/// Relative paths are used in the configuration, so quillmar runs with ROOT as its directory.
class TempBoard {
 public:
  static constexpr const char* kBoardName = "Integration Board";

  TempBoard();
  ~TempBoard();
  TempBoard(const TempBoard&) = delete;
  TempBoard& operator=(const TempBoard&) = delete;

  const std::filesystem::path& root() const { return root_; }
  /// A path under ROOT as a run names it in its messages: whole, from the root.
  std::string absolute(const std::string& relative) const { return root_.string() + "/" + relative; }
  std::filesystem::path config() const { return root_ / "board.cfg"; }
  std::filesystem::path boardDirectory() const { return root_ / "board"; }
  std::filesystem::path outDirectory() const { return root_ / "out"; }
  std::filesystem::path callerLog() const { return boardDirectory() / "callers.log"; }
  std::filesystem::path colorFile() const { return outDirectory() / "NEWS.clr"; }
  std::filesystem::path plainFile() const { return outDirectory() / "NEWS.bbs"; }

  /// Rewrites the configuration with another board directory (relative to ROOT).
  void setBoardDirectory(const std::string& directory);

  /// Makes the lock file of the bulletin directory as an administrator gives it to every user
  /// who writes the bulletins, for a directory in which the run itself may not make one:
  /// empty, with every write bit.
  void shareLockFile() const;

  /// Runs quillmar on this board's configuration, from ROOT.
  ProcessResult run(ProcessOptions options = {}) const;

  /// Names in the bulletin directory that begin with a dot: left-over temporaries (the lock
  /// file, which stays by design, is none).
  std::vector<std::string> temporaries() const;

  /// The command that runs quillmar on this board as the user nobody (uid 65534) through
  /// setpriv, with the words of prefix (strace, say) before the program (and its emulator in a
  /// cross build), which is a copy inside the board's directory so that nobody can reach it;
  /// nothing when this process is not root, setpriv is missing or nobody cannot reach the
  /// board. Runs from ROOT.
  std::optional<std::vector<std::string>> commandAsNobody(const std::vector<std::string>& prefix = {}) const;

  /// The same as the user and group given, on the configuration file named.
  std::optional<std::vector<std::string>> commandAs(uid_t user, gid_t group, const std::vector<std::string>& prefix,
                                                    const std::string& config = "board.cfg") const;

 private:
  std::filesystem::path root_;
};

/// A caller-log entry as the board writes it: the marker line, the caller's line and a
/// logoff line. Dates are in 1980, so the bulletin always says "yesterday" or "last".
std::string boardEntry(const std::string& name, const std::string& time, const std::string& number = "   101");

/// A log prefix long enough that the entries after it lie where the backward scan looks.
std::string logPreamble();

/// Both bulletins this board's run writes for the entry sentences (newest first).
BulletinPair boardBulletins(const std::vector<std::string>& sentences);

/// Checks that bytes are one whole bulletin (color or plain) of the layout a run writes,
/// with the clear-screen switch on; on failure says why.
bool isCompleteBulletin(const std::string& bytes, bool color, const std::string& boardName, std::string& why);

}  // namespace quillmar::integration
