// SPDX-License-Identifier: ISC
// records.cpp -- the entry cut from the record behind a marker, its exclusion, and its slot
#include "bulletin/records.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "bulletin/caller_table.h"
#include "bulletin/config.h"
#include "bulletin/console.h"
#include "bulletin/error_trap.h"
#include "bulletin/log_tail.h"
#include "bulletin/phrase.h"
#include "bulletin/run.h"
#include "bulletin/shown_text.h"
#include "platform/diagnostic_lines.h"
#include "runtime/run_error.h"

namespace quillmar {

namespace {

// The record is the 80 bytes from the marker's third byte on ("LLER #", the six-byte caller
// number, the entry line); the entry tail is its last 68 bytes, and 65 of them when the entry
// line begins after a line end.
constexpr std::size_t kRecordLength = 80;
constexpr std::size_t kEntryTailLength = 68;
constexpr std::size_t kShortEntryTailLength = 65;
constexpr TextCount kCallerNumberOffset = 8;  // the caller number follows "CALLER #"
constexpr TextCount kCallerNumberLength = 6;
constexpr TextCount kShownLineLength = 80;  // a diagnostic shows at most this much of a log line

// n bytes of the text from position start (counted from 1), fewer when it ends first.
std::string_view bytesAt(std::string_view text, TextCount start, std::size_t n) {
  auto first = static_cast<std::size_t>(start - 1);
  return first >= text.size() ? std::string_view() : text.substr(first, n);
}

// The last n bytes of the text, all of it when it is shorter.
std::string_view lastBytes(std::string_view text, std::size_t n) {
  return text.substr(text.size() - std::min(text.size(), n));
}

// The part of the record from which the entry line is cut: its last 68 bytes, less the line
// end (and the byte after it) that stands first when the entry follows on a line of its own.
std::string_view entryTail(std::string_view record) {
  std::string_view tail = lastBytes(record, kEntryTailLength);
  if (!tail.empty() && tail[0] == '\r') tail = lastBytes(tail, kShortEntryTailLength);
  if (!tail.empty() && tail[0] == '\n') tail = lastBytes(tail, kShortEntryTailLength);
  return tail;
}

// The record behind the marker at the tail position: from the marker's third byte on.
std::string_view recordAt(std::string_view logTail, TextCount markerPosition) {
  return bytesAt(logTail, markerPosition + 2, kRecordLength);
}

// The record in capitals without its control bytes, into the buffer; answers its length. The
// control bytes are first made zero bytes along with the capitals, which the compiler does for
// many bytes at a time, and the parts between them are then joined.
std::size_t shownInCapitals(std::string_view record, char* into) {
  std::array<char, kRecordLength> marked;
  std::size_t length = std::min(record.size(), marked.size());
  std::transform(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(length), marked.begin(),
                 [](char byte) { return isControlByte(byte) ? '\0' : asciiUpper(byte); });
  std::size_t shown = 0;
  for (std::size_t at = 0; at < length;) {
    const void* zero = std::memchr(marked.data() + at, 0, length - at);
    std::size_t end =
        zero == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(zero) - marked.data());
    std::copy(marked.data() + at, marked.data() + end, into + shown);
    shown += end - at;
    at = end + 1;
  }
  return shown;
}

// Whether some exclusion string, in capitals, occurs anywhere in the record in capitals, as it
// stands or without its control bytes: a caller chooses the name that the board logs, and the
// bulletins show it without them, so "S", a line feed and "YSOP" is SYSOP. A string without
// control bytes that occurs in the record occurs in it without them too, so it is sought there
// alone; one that holds a control byte can only occur in the record as it stands. The record
// is at most kRecordLength bytes, put in capitals in buffers on the stack.
bool isExcluded(const ExclusionList& exclusions, std::string_view record) {
  if (exclusions.count == 0) return false;
  std::array<char, kRecordLength> shown;
  std::string_view shownRecord(shown.data(), shownInCapitals(record, shown.data()));
  for (int number = 1; number <= exclusions.count; ++number) {
    const Text& wanted = exclusions.upper(number);
    if (!holdsControlByte(wanted)) {
      if (textFind(shownRecord, wanted) > 0) return true;
    } else if (textFind(textUpper(Text(record.substr(0, kRecordLength))), wanted) > 0) {
      return true;
    }
  }
  return false;
}

// The log's line that begins at the tail position, up to its line end: what a diagnostic shows.
Text logLineAt(const LogTail& logTail, TextCount position) {
  Text line = textMid(logTail.logBytes(), position, kShownLineLength);
  return line.substr(0, line.find_first_of("\r\n"));
}

Text withoutBlanks(const Text& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == Text::npos) return Text();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::optional<std::string_view> cutRecord(std::string_view logTail, TextCount markerPosition,
                                          const ExclusionList& exclusions) {
  std::string_view record = recordAt(logTail, markerPosition);
  if (isExcluded(exclusions, record)) return std::nullopt;
  std::string_view tail = entryTail(record);
  TextCount cut = textFind(tail, "using");
  if (cut == 0) {
    throw RunError(ErrorNumber::illegalFunctionCall, 0, R"(no "using" within the 80 bytes after the marker)");
  }
  return tail.substr(0, static_cast<std::size_t>(cut - 1));
}

TextCount entryLinePosition(std::string_view logTail, TextCount markerPosition) {
  std::string_view record = recordAt(logTail, markerPosition);
  return markerPosition + 2 + textLength(record) - textLength(entryTail(record));
}

Text malformedEntry(Run& run, TextCount markerPosition, std::string_view missing, std::string_view line) {
  Text entry = run.channels.isOpen(run.logChannel) ? escapeBytes(run.channels.channel(run.logChannel).path)
                                                   : Text("callers.log");
  if (markerPosition >= 1) {
    auto offset = run.logTail.logOffset + static_cast<std::uint64_t>(markerPosition - 1);
    Text number =
        withoutBlanks(textMid(run.logTail.logBytes(), markerPosition + kCallerNumberOffset, kCallerNumberLength));
    entry += ": entry at offset " + std::to_string(offset) +
             (number.empty() ? Text(" (no caller number)") : " (caller " + escapeBytes(number) + ")");
  }
  return entry + ": " + Text(missing) + ": " + quoteBytes(line);
}

bool takeRecord(Run& run, TextCount markerPosition) {
  std::string_view logTail = run.logTail.view();
  std::optional<std::string_view> entryLine = trapped(run, [&] {
    try {
      return cutRecord(logTail, markerPosition, run.config.exclusions);
    } catch (const RunError& error) {
      Text line = logLineAt(run.logTail, entryLinePosition(logTail, markerPosition));
      throw RunError(error.number(), 0, malformedEntry(run, markerPosition, error.detail(), line));
    }
  });
  if (!entryLine) return false;
  ++run.entryCount;
  makeCallPhrase(run, markerPosition, *entryLine);
  trapped(run, [&] { run.console.locateCursor(Console::kStatusRow, 1); });
  run.console.consolePrint({std::int64_t{run.entryCount}}, false);
  return run.entryCount == CallerTable::kEntries;
}

}  // namespace quillmar
