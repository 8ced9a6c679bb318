// SPDX-License-Identifier: ISC
// diagnostic_lines.cpp -- forms every line that says what went wrong: prefix, escaped bytes, notes
#include "platform/diagnostic_lines.h"

namespace quillmar {

namespace {

// What every diagnostic line begins with: the program's name, a colon and a blank.
constexpr std::string_view kPrefix = "quillmar: ";

}  // namespace

// Backslash is printable and passes unchanged, so escaping text that is already escaped leaves it
// as it is.
std::string escapeBytes(std::string_view bytes) {
  static const char kHexDigits[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(bytes.size());
  for (char byte : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside the digit
    // table.
    auto code = static_cast<unsigned char>(byte);
    if (code >= 0x20 && code < 0x7F) {
      shown += byte;
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\t') {
      shown += "\\t";
    } else {
      // The high four bits give the first digit, the low four the second: 0xE9 yields 14 and 9,
      // shown as \xe9.
      shown += "\\x";
      shown += kHexDigits[code >> 4];
      shown += kHexDigits[code & 0x0F];
    }
  }
  return shown;
}

std::string quoteBytes(std::string_view bytes) { return '"' + escapeBytes(bytes) + '"'; }

// Adds the prefix but escapes nothing, so callers must pass file names and other raw bytes through
// escapeBytes first.
std::string diagnosticLine(std::string_view said) {
  std::string line;
  line.reserve(kPrefix.size() + said.size());
  return line.append(kPrefix).append(said);
}

std::string faultReason(const FileFault& fault) { return fault.reason.empty() ? "failed" : escapeBytes(fault.reason); }

// Only the path and the reason are escaped; the operation must already be fit to show. The result
// has no prefix, which failureLine can add.
std::string faultDetail(std::string_view path, std::string_view operation, const FileFault& fault) {
  return escapeBytes(path).append(": ").append(operation).append(": ").append(faultReason(fault));
}

std::string failureLine(std::string_view detail, int number) {
  return diagnosticLine(detail).append(" (error ").append(std::to_string(number)).append(")");
}

// The reason is appended as given, without the escaping that faultReason does.
std::string standardOutputFailureLine(std::string_view reason) {
  return diagnosticLine("standard output: cannot write: ").append(reason);
}

// Escaping the whole note here covers both the path and the reason, which
// Replacement::noteLeftBehind joins raw.
std::string leftBehindLine(std::string_view what) {
  return diagnosticLine(escapeBytes(what)).append("; it is left behind");
}

std::string shortfallLine(std::string_view what) { return diagnosticLine(escapeBytes(what)); }

std::string rewrittenInPlaceLine(std::string_view path) {
  return diagnosticLine(escapeBytes(path))
      .append(": the directory refuses new files; the bulletin is rewritten in place");
}

// The quotes keep an empty command line visible, as "".
std::string missingConfigLine(std::string_view commandLine) {
  return diagnosticLine("missing config filename (command line ")
      .append(quoteBytes(commandLine))
      .append("); usage: quillmar CONFIG-FILE");
}

// A fragment without prefix, to be appended to a message already formed; hence the leading
// semicolon.
std::string byteOrderMarkNote(std::string_view configPath) {
  return "; " + escapeBytes(configPath) + " begins with a UTF-8 byte-order mark, read as part of item 1";
}

}  // namespace quillmar
