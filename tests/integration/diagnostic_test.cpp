// SPDX-License-Identifier: ISC
// diagnostic_test.cpp -- the diagnostic lines a sysop reads on standard error
// What a sysop reads on standard error: one line for every failure, beside the console stream
// on standard output, which stays byte for byte as it was; and the console stream itself as
// the journal keeps it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "harness.h"

namespace quillmar::integration {
namespace {

namespace fs = std::filesystem;

// The configuration of the board with other values for its four items.
void writeConfig(const TempBoard& board, const std::string& items) { writeFile(board.config(), items); }

// A caller-log entry whose caller's line holds no "using".
const std::string kEntryWithoutUsing = "CALLER #  4181\r\n  BAD ENTRY called at 10:00 on 01-02-80 by 2400 baud\r\n";
// One whose line before "using" holds no "call".
const std::string kEntryWithoutCall = "CALLER #  4182\r\n  BAD ENTRY phoned at 10:00 on 01-02-80 using 2400 baud\r\n";

struct FailureCase {
  const char* name;
  std::function<void(TempBoard&)> prepare;
  std::vector<std::string> arguments;  // the command line from the board's directory
  std::string out;                     // standard output, exactly as before diagnostics
  std::string err;                     // standard error, whole, with ROOT for the board's directory
};

// The expected text for the board, its directory in place of ROOT.
std::string forBoard(std::string text, const TempBoard& board) {
  const std::string root = board.root().string();
  for (std::size_t at = text.find("ROOT"); at != std::string::npos; at = text.find("ROOT", at + root.size())) {
    text.replace(at, 4, root);
  }
  return text;
}

std::vector<FailureCase> failureCases() {
  const std::string offset = std::to_string(logPreamble().size());
  const std::vector<std::string> run{"board.cfg"};
  return {
      {"MissingArgument",
       [](TempBoard&) {},
       {},
       kMissingArgument,
       "quillmar: missing config filename (command line \"\"); usage: quillmar CONFIG-FILE\n"},
      {"ConfigurationNotFound",
       [](TempBoard&) {},
       {"board/nothere.cfg"},
       kNotFound,
       "quillmar: config file \"BOARD/NOTHERE.CFG\": ROOT/board/nothere.cfg: cannot open for reading: "
       "No such file or directory (error 53)\n"},
      {"LogDirectoryMissing", [](TempBoard& board) { board.setBoardDirectory("noboard"); }, run,
       kWorking + fatalError(76),
       "quillmar: ROOT/noboard/callers.log: cannot open for reading: No such file or directory (error 76)\n"},
      {"BulletinDirectoryMissing", [](TempBoard& board) { writeConfig(board, "noout/NEWS\r\nboard\r\nB\r\ncls\r\n"); },
       run, kWorking + fatalError(76),
       "quillmar: ROOT/noout/NEWS.clr: cannot create: No such file or directory (error 76)\n"},
      {"BulletinIsADirectory", [](TempBoard& board) { fs::create_directory(board.outDirectory() / "NEWS.bbs"); }, run,
       kWorking + fatalError(75), "quillmar: ROOT/out/NEWS.bbs: cannot replace: Is a directory (error 75)\n"},
      {"LogIsAFifo", [](TempBoard& board) { ASSERT_EQ(mkfifo(board.callerLog().c_str(), 0644), 0); }, run,
       kWorking + fatalError(68),
       "quillmar: ROOT/board/callers.log: cannot open for reading: not a regular file (error 68)\n"},
      {"EntryWithoutUsing", [](TempBoard& board) { writeFile(board.callerLog(), logPreamble() + kEntryWithoutUsing); },
       run, kWorking + fatalError(5),
       "quillmar: ROOT/board/callers.log: entry at offset " + offset +
           " (caller 4181): no \"using\" within the 80 bytes after the marker: "
           "\" BAD ENTRY called at 10:00 on 01-02-80 by 2400 baud\" (error 5)\n"},
      {"EntryWithoutCall", [](TempBoard& board) { writeFile(board.callerLog(), logPreamble() + kEntryWithoutCall); },
       run, kWorking + fatalError(5),
       "quillmar: ROOT/board/callers.log: entry at offset " + offset +
           " (caller 4182): no \"call\" before \"using\": \" BAD ENTRY phoned at 10:00 on 01-02-80 \" (error 5)\n"},
      {"FewerThanFourItems", [](TempBoard& board) { writeConfig(board, "out/NEWS\r\nboard\r\nB\r\n"); }, run,
       fatalError(62), "quillmar: ROOT/board.cfg: item 4: the file ends (3 of the 4 items needed) (error 62)\n"},
      {"LinesEndInLineFeedAlone", [](TempBoard& board) { writeConfig(board, "out/NEWS\nboard\nB\ncls\n"); }, run,
       fatalError(62),
       "quillmar: ROOT/board.cfg: item 2: the file ends (1 of the 4 items needed); "
       "its lines end in LF alone, not CR LF (error 62)\n"},
      {"ItemTooLong",
       [](TempBoard& board) {
         writeConfig(board, "out/NEWS\r\nboard\r\n" + std::string(1 << 20, 'B') + "B\r\ncls\r\n");
       },
       run, fatalError(14), "quillmar: ROOT/board.cfg: item 3: longer than 1048576 bytes (error 14)\n"},
      {"ForbiddenByteInAPath", [](TempBoard& board) { board.setBoardDirectory("bo|ard"); }, run,
       kWorking + fatalError(64),
       "quillmar: ROOT/board.cfg: item 2: bo|ard\\callers.log: \"|\" at byte 3 cannot stand in a file name (error "
       "64)\n"},
      {"ControlByteInTheArgument",
       [](TempBoard&) {},
       {"\tboard.cfg"},
       fatalError(64),
       "quillmar: \\tBOARD.CFG: \"\\t\" at byte 1 cannot stand in a file name (error 64)\n"},
  };
}

class EveryFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(EveryFailure, WritesOneLineOnStandardErrorBesideTheUnchangedConsoleStream) {
  const FailureCase& c = GetParam();
  TempBoard board;
  c.prepare(board);
  ProcessOptions options;
  options.directory = board.root();

  ProcessResult result = runQuillmar(c.arguments, options);

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, forBoard(c.err, board));
  EXPECT_FALSE(fs::is_regular_file(board.colorFile()));
  EXPECT_FALSE(fs::is_regular_file(board.plainFile()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryFailure, ::testing::ValuesIn(failureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

// A board with three callers, whose normal run gives these bulletins.
class DiagnosticRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(board.callerLog(), logPreamble() + boardEntry("TED NAKAMURA", "07:14") +
                                     boardEntry("ZEKE MORROW", "21:05") + boardEntry("CARLA DIAZ", "12:02"));
  }

  void expectBulletinsWritten() {
    BulletinPair bulletins = boardBulletins({"CARLA DIAZ called yesterday afternoon at 12:02 p.m.",
                                             "ZEKE MORROW called last night at 9:05 p.m.",
                                             "TED NAKAMURA called yesterday morning at 7:14 a.m."});
    EXPECT_EQ(readFile(board.colorFile()), bulletins.color);
    EXPECT_EQ(readFile(board.plainFile()), bulletins.plain);
  }

  // Runs the words from the board's directory with standard output sent to /dev/full.
  ProcessResult runIntoFullDevice(const std::vector<std::string>& words) {
    std::vector<std::string> command{"sh", "-c", "exec \"$@\" >/dev/full", "sh"};
    for (const std::string& word : programCommand()) command.push_back(word);
    command.insert(command.end(), words.begin(), words.end());
    ProcessOptions options;
    options.directory = board.root();
    return runProcess(command, options);
  }

  TempBoard board;
};

TEST_F(DiagnosticRunTest, ANormalRunWritesNothingOnStandardError) {
  ProcessResult result = board.run();

  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, normalRunOutput(3));
  EXPECT_EQ(result.err, "");
  expectBulletinsWritten();
}

// Relative items are taken from the working directory, not from the configuration's: a run
// from elsewhere names the whole path it tried.
TEST_F(DiagnosticRunTest, ARelativeItemIsNamedAsTheWholePathItWasTakenAs) {
  fs::create_directory(board.root() / "elsewhere");
  for (const std::string& directory : {std::string("/"), board.absolute("elsewhere")}) {
    SCOPED_TRACE(directory);
    if (fs::exists(fs::path(directory) / "board")) continue;  // a board of this machine's own
    ProcessOptions options;
    options.directory = directory;

    ProcessResult result = runQuillmar({board.config().string()}, options);

    const std::string tried = directory == "/" ? "/board/callers.log" : directory + "/board/callers.log";
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, kWorking + fatalError(76));
    EXPECT_EQ(result.err, "quillmar: " + tried + ": cannot open for reading: No such file or directory (error 76)\n");
  }
}

// A working directory whose own path cannot be told (removed after the run entered it) leaves
// a relative item named as given.
TEST_F(DiagnosticRunTest, ARelativeItemIsNamedAsGivenWhenTheWorkingDirectoryIsGone) {
  const std::string gone = board.absolute("gone");
  fs::create_directory(gone);
  std::vector<std::string> command{"sh", "-c", "cd \"$1\" && rmdir \"$1\" && shift && exec \"$@\"", "sh", gone};
  for (const std::string& word : programCommand()) command.push_back(word);
  command.push_back(board.config().string());

  ProcessResult result = runProcess(command);

  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, kWorking + fatalError(76));
  EXPECT_EQ(result.err, "quillmar: board/callers.log: cannot open for reading: No such file or directory (error 76)\n");
}

// The working directory's path is asked for once, and only when a path is relative.
TEST_F(DiagnosticRunTest, TheWorkingDirectoryIsAskedForOnceAndOnlyForARelativePath) {
  if (!straceWorks()) GTEST_SKIP() << "strace is missing, may not trace here, or would trace a cross build's emulator";
  if (kProgramSanitized) GTEST_SKIP() << "the sanitizer's runtime makes system calls of its own";
  const fs::path trace = board.root() / "trace";
  auto getcwdCalls = [&](const std::string& config) {
    std::vector<std::string> command = underStrace({"-o", trace.string(), "-e", "trace=getcwd"});
    for (const std::string& word : programCommand()) command.push_back(word);
    command.push_back(config);
    ProcessOptions options;
    options.directory = board.root();
    EXPECT_EQ(runProcess(command, options).exitStatus, 0);
    std::string calls = readFile(trace);
    return std::count(calls.begin(), calls.end(), '\n');
  };

  EXPECT_EQ(getcwdCalls("board.cfg"), 1);
  writeFile(board.config(), board.absolute("out/NEWS") + "\r\n" + board.absolute("board") + "\r\n" +
                                TempBoard::kBoardName + "\r\ncls\r\n");
  EXPECT_EQ(getcwdCalls(board.config().string()), 0);
  expectBulletinsWritten();
}

TEST_F(DiagnosticRunTest, AStandardOutputThatRefusesWritesIsReportedOnceAndTheRunSucceeds) {
  ProcessResult result = runIntoFullDevice({"board.cfg"});

  EXPECT_EQ(result.exitStatus, 0) << "the status says whether the bulletins were written";
  EXPECT_EQ(result.err, "quillmar: standard output: cannot write: No space left on device\n");
  expectBulletinsWritten();
}

TEST_F(DiagnosticRunTest, HelpAndVersionThatCannotBeWrittenFail) {
  for (const char* option : {"--help", "--version"}) {
    ProcessResult result = runIntoFullDevice({option});

    EXPECT_EQ(result.exitStatus, 1) << option;
    EXPECT_EQ(result.err, "quillmar: standard output: cannot write: No space left on device\n") << option;
  }
}

TEST_F(DiagnosticRunTest, IntoTheJournalLinesEndInLineFeedAlone) {
  ProcessOptions options;
  options.outputIsJournal = true;

  ProcessResult result = board.run(options);

  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "QUILLMAR Working...\n 1  2  3 Done.  \nCompliments of Glenmorrow - (555)555-0123\n");
  expectBulletinsWritten();
}

TEST_F(DiagnosticRunTest, AJournalStreamThatIsNotStandardOutputKeepsTheLineEnds) {
  // As when a service sends standard error to the journal and standard output elsewhere.
  struct stat log {};
  ASSERT_EQ(stat(board.callerLog().c_str(), &log), 0);
  ProcessOptions options;
  options.environment = {"JOURNAL_STREAM=" + std::to_string(log.st_dev) + ":" + std::to_string(log.st_ino)};

  ProcessResult result = board.run(options);

  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, normalRunOutput(3));
}

}  // namespace
}  // namespace quillmar::integration
