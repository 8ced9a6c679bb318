// SPDX-License-Identifier: ISC
// run_checks.cpp -- what every fuzzed run must hold to: status, bulletins, diagnostics
#include "run_checks.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "bulletin/run.h"
#include "bulletin/scan.h"
#include "runtime/channels.h"
#include "support/fakes.h"

namespace quillmar::fuzzing {

namespace {

using quillmar::testing::Board;
using quillmar::testing::kScreenClear;
using quillmar::testing::logEntry;

constexpr char kConfigPath[] = "BOARD.CFG";
// The point where a log outgrows the part the run reads; placeLogBytes pads relative to it, so the
// placements move with LogTail::kSize.
constexpr std::size_t kTailSize = LogTail::kSize;
// The two old texts differ from each other and from any new bulletin, so a failed run that
// replaced, emptied or swapped the files shows up when the snapshots are compared.
const std::string kOldColor = "previous color bulletin\r\n";
const std::string kOldPlain = "previous plain bulletin\r\n";
const std::string kClosingLines = quillmar::testing::kClosing;

/// Every path of the file system with its bytes (nothing for a directory or a device).
using Snapshot = std::map<std::string, std::optional<std::string>>;

Snapshot snapshotOf(const MemoryFileSystem& files) { return quillmar::testing::snapshot(files); }

// Counts matches by restarting one byte after each find, so overlapping matches would count
// separately. The patterns passed here, a CR LF and the pause message, cannot overlap themselves.
std::size_t countOf(std::string_view text, std::string_view pattern) {
  std::size_t count = 0;
  for (std::size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) ++count;
  return count;
}

// The length test has to come first: with a suffix longer than the text the unsigned subtraction
// would wrap, and substr would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Needs no length test, because substr stops at the end of the text and a shorter text then
// compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string baseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string statusText(int status) { return "exit status " + std::to_string(status); }

// Twelve findable entries, so that a run without exclusions stops at the tenth and one with
// exclusions still has entries left to take.
std::string sampleLog() {
  struct Caller {
    const char* name;
    const char* time;
    const char* date;
  };
  // Oldest first, as a log grows, so JOHN DOE is the newest caller. SYSOP appears twice: a
  // configuration that excludes that name alone leaves exactly ten callers.
  static const std::array<Caller, 12> callers{{
      {"FRANK MILLER", "08:01", "12-19-93"},
      {"EVE ADAMS", "23:59", "12-20-93"},
      {"DIANA PRINCE", "12:00", "12-21-93"},
      {"SYSOP", "00:10", "12-21-93"},
      {"CARL JONES", "18:30", "12-20-93"},
      {"BOB SMITH", "11:11", "12-21-93"},
      {"ANN LEE", "13:45", "12-21-93"},
      {"Guest User", "21:05", "12-20-93"},
      {"TED NAKAMURA", "07:14", "12-18-93"},
      {"MARY MAJOR", "19:00", "12-21-93"},
      {"SYSOP", "05:55", "12-21-93"},
      {"JOHN DOE", "14:35", "12-21-93"},
  }};
  std::string log;
  for (const Caller& caller : callers)
    log += "------------------------------\r\n" + logEntry(caller.name, caller.time, caller.date);
  return log;
}

// The lines of a bulletin before the entry lines and after them, for a board name and switch.
struct BulletinFrame {
  std::string colorHead, colorTail, plainHead, plainTail;
};

// Rebuilds the expected layout independently of the code that writes the bulletins, so a change to
// the layout must be made here too, and in the line counts of checkConfigSuccess. The color file
// carries escape sequences where the plain one has a form feed or nothing.
BulletinFrame frameFor(const std::string& boardName, bool clearSwitch) {
  const std::string& clearSequence = kScreenClear;
  const std::string header = "   The last ten callers of " + boardName + " were:\r\n\r\n";
  BulletinFrame frame;
  frame.colorHead = "\r\n\r\n" + (clearSwitch ? clearSequence + "\x02\r\n" : "") + "\x1b[1;31;40m" + header;
  // The std::string around the choice is needed: both arms are literals, and two character
  // pointers cannot be added.
  frame.plainHead = "\r\n\r\n" + std::string(clearSwitch ? "\x0C\x02\r\n" : "") + header;
  frame.colorTail = "\r\n" + (clearSwitch ? "\x05\x10" + clearSequence + "\r\n" : "");
  frame.plainTail = "\r\n" + std::string(clearSwitch ? "\x05\x10\x0C\r\n" : "");
  return frame;
}

// Cuts the ten entry texts out of the two bulletins. Each entry line is the color sequence and
// a space (color file) or a space (plain file), the same text, and CR LF; the two files agree
// up to the byte after an entry's CR LF (escape in one, space in the other), so each text is
// found without guessing even when it holds line ends of its own.
std::optional<std::string> cutEntries(const BulletinFrame& frame, std::string_view color, std::string_view plain,
                                      std::array<std::string, 10>& entries) {
  if (!startsWith(color, frame.colorHead) || !endsWith(color, frame.colorTail)) return "color bulletin frame";
  if (!startsWith(plain, frame.plainHead) || !endsWith(plain, frame.plainTail)) return "plain bulletin frame";
  // Head and tail may each match and still overlap. Without the clear switch, a file holding only
  // the head also ends with the tail's CR LF. This test rejects such a file and keeps the
  // subtractions below from wrapping.
  if (color.size() < frame.colorHead.size() + frame.colorTail.size() ||
      plain.size() < frame.plainHead.size() + frame.plainTail.size())
    return "bulletin too short for its frame";
  color = color.substr(frame.colorHead.size(), color.size() - frame.colorHead.size() - frame.colorTail.size());
  plain = plain.substr(frame.plainHead.size(), plain.size() - frame.plainHead.size() - frame.plainTail.size());
  // The header line has already used color 31, so the entries start at 32: entries 1 to 6 take 32
  // to 37, entry 7 goes back to 31, and entries 8 to 10 take 32 to 34.
  int colorNumber = 32;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    std::string lead = std::string(1, kEscape) + "[1;" + std::to_string(colorNumber) + ";40m ";
    colorNumber = colorNumber == 37 ? 31 : colorNumber + 1;
    if (!startsWith(color, lead) || !startsWith(plain, " ")) return "entry line " + std::to_string(k + 1) + " lead";
    color.remove_prefix(lead.size());
    plain.remove_prefix(1);
    std::size_t common = 0;
    if (k + 1 < entries.size()) {
      // The form of mismatch with both end iterators is required, since the two remainders differ
      // in length and either may run out first. The shared run covers the entry text and its CR
      // LF, and stops at the next entry's lead.
      auto [colorEnd, plainEnd] = std::mismatch(color.begin(), color.end(), plain.begin(), plain.end());
      common = static_cast<std::size_t>(colorEnd - color.begin());
    } else {
      // No lead follows the tenth entry, and the tails are already cut off, so the whole remainder
      // must be equal in both files.
      if (color != plain) return "last entry line differs between the bulletins";
      common = color.size();
    }
    std::string_view line = color.substr(0, common);
    // Also guarantees at least two bytes, which the subtraction on the next line relies on.
    if (!endsWith(line, "\r\n")) return "entry line " + std::to_string(k + 1) + " not ended by CR LF";
    entries[k] = std::string(line.substr(0, line.size() - 2));
    color.remove_prefix(common);
    plain.remove_prefix(common);
  }
  return std::nullopt;
}

// Every entry text is a sentence or the filler line, and the fillers come after every sentence.
std::optional<std::string> checkEntryTexts(const std::array<std::string, 10>& entries) {
  bool fillerSeen = false;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const std::string& text = entries[k];
    // The filler must match in full and is tested first, so the sentence test below sees only
    // other texts.
    if (text == kFillerLine) {
      fillerSeen = true;
      continue;
    }
    if (fillerSeen) return "sentence after the filler line in entry " + std::to_string(k + 1);
    // Only the shape is tested, because with fuzzed logs the caller's name and the time can be
    // nearly anything.
    if (text.find("called ") == std::string::npos || !(endsWith(text, " a.m.") || endsWith(text, " p.m.")))
      return "entry " + std::to_string(k + 1) + " is neither a sentence nor the filler line";
  }
  return std::nullopt;
}

// The four values of the configuration file as a fresh channel table reads them.
struct ConfigValues {
  Text basePath, boardDirectory, boardName;
  bool clearSwitch = false;
};

// Reads through the program's own channel table rather than a second parser, so the expected
// values follow the same item rules as the run. The four reads must stay in file order. A RunError
// gives nullopt, and the channels are released on both paths.
std::optional<ConfigValues> readConfigBack(MemoryFileSystem& files) {
  testing::CommitFakes commitFakes;
  ChannelTable channels(files, commitFakes.system());
  ConfigValues values;
  try {
    channels.openChannel(kConfigPath, 1, ChannelMode::input);
    values.basePath = channels.readItem(1);
    values.boardDirectory = channels.readItem(1);
    values.boardName = channels.readItem(1);
    values.clearSwitch = channels.readItem(1) == "cls";
  } catch (const RunError&) {
    channels.releaseAll();
    return std::nullopt;
  }
  channels.releaseAll();
  return values;
}

std::string checkConfigSuccess(Board& board, const Snapshot& before) {
  std::optional<ConfigValues> values = readConfigBack(board.files);
  if (!values) return "the run succeeded on a configuration that does not read back";
  MemoryFileSystem& files = board.files;
  // Resolved names are needed because they are compared with the snapshot's paths below, while the
  // configuration may spell the same file differently.
  std::string colorPath = files.resolve(values->basePath + ".clr");
  std::string plainPath = files.resolve(values->basePath + ".bbs");
  std::string logPath = files.resolve(values->boardDirectory + "\\callers.log");
  std::optional<std::string> color = files.contents(colorPath);
  std::optional<std::string> plain = files.contents(plainPath);
  if (!color || !plain) return "a bulletin is missing after a normal run";

  // Without the switch: two line ends before the header, two after it, ten entries and one closing
  // line make 15. The switch adds one line at the top and one at the bottom, 17. A board name may
  // contain line ends of its own, which are added. Since the total is exact, an entry text with a
  // stray CR LF fails here; logCaseBroken leaves this count out, as its entries may hold such
  // bytes.
  std::size_t layoutLines = values->clearSwitch ? 17 : 15;
  std::size_t nameLineEnds = countOf(values->boardName, "\r\n");
  if (countOf(*plain, "\r\n") != layoutLines + nameLineEnds) return "plain bulletin line count";
  if (countOf(*color, "\r\n") != layoutLines + nameLineEnds) return "color bulletin line count";
  std::array<std::string, 10> entries;
  if (auto broken = cutEntries(frameFor(values->boardName, values->clearSwitch), *color, *plain, entries))
    return *broken;
  if (auto broken = checkEntryTexts(entries)) return *broken;

  Snapshot after = snapshotOf(files);
  // This pass finds changed and deleted paths; the next finds new ones. Both are needed.
  for (const auto& [path, bytes] : before) {
    if (path == colorPath || path == plainPath) continue;
    auto found = after.find(path);
    if (found == after.end() || found->second != bytes) return "a file other than the bulletins changed: " + path;
  }
  for (const auto& [path, bytes] : after) {
    if (before.count(path) != 0 || path == colorPath || path == plainPath) continue;
    // An absent value also differs from the empty string, so a new directory is reported as well;
    // only an empty caller log at the configured place passes.
    if (path != logPath || bytes != "") return "an unexpected file was left: " + path;
  }
  if (!endsWith(board.screen.stream, kClosingLines)) return "console does not end with the closing lines";
  return "";
}

// After a failure every file holds what it held, and at most an empty caller log was created.
std::string checkNothingLost(const Board& board, const Snapshot& before) {
  Snapshot after = snapshotOf(board.files);
  for (const auto& [path, bytes] : before) {
    auto found = after.find(path);
    if (found == after.end() || found->second != bytes) return "a file changed in a failed run: " + path;
  }
  for (const auto& [path, bytes] : after) {
    if (before.count(path) != 0) continue;
    // Compares the base name only: the configuration of a failed run may not read back, so the
    // log's directory is not known here.
    if (baseName(path) != "callers.log" || bytes != "") return "a failed run left a new file: " + path;
  }
  return "";
}

// The diagnostics beside the console: one line for each pause the console shows, one more for
// the failure that ended a failed run (two when the closing failed too), none otherwise; each
// a line of printable ASCII in the program's name.
std::string checkDiagnostics(const Board& board, int status) {
  const std::vector<std::string>& lines = board.diagnostics.lines;
  std::size_t pauses = countOf(board.screen.stream, "Access denied, pausing");
  if (status == kSuccessStatus && lines.size() != pauses) return "diagnostics after a normal run";
  // With two pauses, a failed run must have written three or four lines.
  if (status == kFailureStatus && (lines.size() <= pauses || lines.size() > pauses + 2))
    return "no diagnostic for the failure";
  for (const std::string& line : lines) {
    if (!startsWith(line, "quillmar: ")) return "diagnostic without the program's name: " + line;
    for (char byte : line) {
      // Where char is signed, bytes from 0x80 up are negative and fall under the first comparison;
      // where it is unsigned, the second catches them.
      if (byte < 0x20 || byte > 0x7E) return "diagnostic with a byte that is not printable ASCII";
    }
  }
  return "";
}

// Lays out targets that a fuzzed configuration can name: ordinary bulletins, a read-only one, a
// directory and a device in a bulletin's place, logs that refuse access, and a directory with no
// log. Each entry() call looks up the file added just before it, so that order matters.
void addConfigBoard(MemoryFileSystem& files, std::string_view config) {
  files.addFile(kConfigPath, std::string(config));
  files.addFile("BBS/callers.log", sampleLog());
  files.addFile("OUT/NEWS.clr", kOldColor);
  files.addFile("OUT/NEWS.bbs", kOldPlain);
  files.addFile("OUT/LOCKED.bbs", kOldPlain);
  files.entry("OUT/LOCKED.bbs")->readOnly = true;
  files.addDirectory("OUT/FOLDER.clr");
  files.addDevice("DEV/PORT.clr");
  files.addFile("HELD/callers.log", sampleLog());
  files.entry("HELD/callers.log")->heldRefusals = -1;
  files.addFile("BUSY/callers.log", sampleLog());
  files.entry("BUSY/callers.log")->heldRefusals = 2;
  files.addDirectory("EMPTY");
}

// Where the log bytes of a log case land, and the log they make.
std::string placeLogBytes(unsigned placement, unsigned shift, std::string_view bytes) {
  std::string data(bytes);
  auto padding = [](std::size_t count) { return std::string(count, '-'); };
  // Placement 1 puts 14900 dashes before 100 bytes when the tail is 15000; input that already
  // fills the tail stays as it is. Placement 2 exceeds the tail even for empty input. Placement 3
  // pads by at most 255 * 57 = 14535 bytes, so the input begins inside the first 15000 bytes.
  switch (placement) {
    case 0: return data;
    case 1: return data.size() < kTailSize ? padding(kTailSize - data.size()) + data : data;
    case 2: return padding(kTailSize + 1 + shift) + data;
    default: return padding(shift * 57) + data;
  }
}

std::string configCaseBroken(Board& board, std::string_view bytes, int& status) {
  addConfigBoard(board.files, bytes);
  // Must be taken after the board is filled and before the run, or the comparisons would blame the
  // run for the setup.
  Snapshot before = snapshotOf(board.files);
  status = board.run(kConfigPath);
  // Checked before the status is looked at, so it covers both outcomes. The status is passed back
  // by reference and therefore reaches the caller even when a check breaks.
  if (std::string broken = checkDiagnostics(board, status); !broken.empty()) return broken;
  if (status == kSuccessStatus) return checkConfigSuccess(board, before);
  if (status != kFailureStatus) return statusText(status);
  if (!endsWith(board.screen.stream, "\r\n")) return "console does not end with a line end after a failure";
  return checkNothingLost(board, before);
}

std::string logCaseBroken(Board& board, std::string_view bytes, int& status) {
  // The cast keeps bytes from 0x80 up from turning into huge values through sign extension. A
  // control byte of 7, for example, sets exclusions and the switch, and 7 >> 2 selects placement
  // 1.
  unsigned control = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]);
  unsigned shift = bytes.size() < 2 ? 0 : static_cast<unsigned char>(bytes[1]);
  // Removing more than the view holds is undefined, hence the minimum for inputs of zero or one
  // byte.
  bytes.remove_prefix(std::min<std::size_t>(bytes.size(), 2));
  bool withExclusions = (control & 1) != 0;
  bool clearSwitch = (control & 2) != 0;

  std::string config = "OUT/NEWS\r\nBBS\r\nMain Board\r\n" + std::string(clearSwitch ? "cls" : "off") + "\r\n";
  if (withExclusions) config += "SYSOP\r\nguest\r\n555\r\n";
  board.files.addFile(kConfigPath, config);
  board.files.addFile("OUT/NEWS.clr", kOldColor);
  board.files.addFile("OUT/NEWS.bbs", kOldPlain);
  board.files.addFile("BBS/callers.log", placeLogBytes((control >> 2) & 3, shift, bytes));
  Snapshot before = snapshotOf(board.files);

  status = board.run(kConfigPath);
  if (std::string broken = checkDiagnostics(board, status); !broken.empty()) return broken;
  const std::string& stream = board.screen.stream;
  if (status == kFailureStatus) {
    if (!endsWith(stream, "    Bulletin not created ! \r\n")) return "console does not end with a fatal-error line";
    // The stream ends in CR LF at size - 2, so searching back from size - 3 finds the line end
    // before the last line. The endsWith test above ensures the stream is long enough for the
    // subtraction. With no earlier line end, the whole stream is that line.
    std::size_t lineStart = stream.rfind("\r\n", stream.size() - 3);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 2;
    if (stream.find("Fatal error ", lineStart) == std::string::npos) return "last console line is no fatal error";
    return checkNothingLost(board, before);
  }
  if (status != kSuccessStatus) return statusText(status);

  std::optional<std::string> color = board.files.contents("OUT/NEWS.clr");
  std::optional<std::string> plain = board.files.contents("OUT/NEWS.bbs");
  if (!color || !plain) return "a bulletin is missing after a normal run";
  std::array<std::string, 10> entries;
  if (auto broken = cutEntries(frameFor("Main Board", clearSwitch), *color, *plain, entries)) return *broken;
  if (auto broken = checkEntryTexts(entries)) return *broken;
  if (withExclusions) {
    for (const std::string& entry : entries) {
      // Folded to upper case because exclusion must ignore case: the list says "guest" and a log
      // may say "Guest User".
      Text upper = textUpper(entry);
      if (upper.find("SYSOP") != Text::npos || upper.find("GUEST") != Text::npos)
        return "an excluded caller was listed";
    }
  }
  Snapshot after = snapshotOf(board.files);
  // Stricter than the configuration case: the log exists beforehand, so not even an empty one may
  // appear.
  if (after.size() != before.size()) return "a file was added or removed by a normal run";
  if (after.at("BBS/callers.log") != before.at("BBS/callers.log")) return "the caller log changed";
  if (!endsWith(stream, kClosingLines)) return "console does not end with the closing lines";
  return "";
}

}  // namespace

// A fresh board for each call keeps one input from affecting the next, so a failing input can be
// replayed alone.
CheckedRun checkConfigInput(std::string_view bytes) {
  Board board;
  CheckedRun checked;
  checked.broken = configCaseBroken(board, bytes, checked.status);
  return checked;
}

CheckedRun checkLogInput(std::string_view bytes) {
  Board board;
  CheckedRun checked;
  checked.broken = logCaseBroken(board, bytes, checked.status);
  return checked;
}

}  // namespace quillmar::fuzzing
