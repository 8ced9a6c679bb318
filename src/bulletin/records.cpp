// SPDX-License-Identifier: ISC
// records.cpp -- the entry cut from the record behind a marker, its exclusion, and its slot
#include "bulletin/records.h"

#include <algorithm>
#include <bit>
#include <cstdint>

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

// Whether the string (in capitals, without control bytes) begins at the record's byte at, the
// record read in capitals and without its control bytes.
bool beginsAt(std::string_view record, std::size_t at, std::string_view wanted) {
  for (char byte : wanted) {
    while (at < record.size() && isControlByte(record[at])) ++at;
    if (at == record.size() || asciiUpper(record[at]) != byte) return false;
    ++at;
  }
  return true;
}

// Whether one of the strings (as bits of the exclusion list) begins at the record's byte at.
bool someBeginsAt(const ExclusionList& exclusions, unsigned strings, std::string_view record, std::size_t at) {
  for (; strings != 0; strings &= strings - 1) {
    if (beginsAt(record, at, exclusions.upper(std::countr_zero(strings) + 1))) return true;
  }
  return false;
}

// Whether some exclusion string without control bytes occurs in the record in capitals and
// without its control bytes. Only the strings that begin with a byte's capital are compared
// from that byte. While the strings begin with few bytes (a letter counts in both cases), the
// record is searched for each of them with memchr, which looks at many bytes at a time; with
// more, one pass over the record looks every byte up.
bool plainStringOccurs(const ExclusionList& exclusions, std::string_view record) {
  constexpr std::size_t kFewFirstBytes = 4;
  if (exclusions.firstBytes().size() > kFewFirstBytes) {
    for (std::size_t at = 0; at < record.size(); ++at) {
      const unsigned strings = exclusions.startingWith(record[at]);
      if (strings != 0 && someBeginsAt(exclusions, strings, record, at)) return true;
    }
    return false;
  }
  for (char first : exclusions.firstBytes()) {
    for (std::size_t at = record.find(first); at != std::string_view::npos; at = record.find(first, at + 1)) {
      if (someBeginsAt(exclusions, exclusions.startingWith(first), record, at)) return true;
    }
  }
  return false;
}

// Whether some exclusion string, in capitals, occurs anywhere in the record in capitals, as it
// stands or without its control bytes: a caller chooses the name that the board logs, and the
// bulletins show it without them, so "S", a line feed and "YSOP" is SYSOP. A string without
// control bytes that occurs in the record occurs in it without them too, so it is sought there
// alone; one that holds a control byte can only occur in the record as it stands.
bool isExcluded(const ExclusionList& exclusions, std::string_view record) {
  if (exclusions.count == 0) return false;
  record = record.substr(0, kRecordLength);
  if (plainStringOccurs(exclusions, record)) return true;
  if (exclusions.soughtAsItStands() == 0) return false;
  const Text upperRecord = textUpper(Text(record));
  for (unsigned strings = exclusions.soughtAsItStands(); strings != 0; strings &= strings - 1) {
    if (textFind(upperRecord, exclusions.upper(std::countr_zero(strings) + 1)) > 0) return true;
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
