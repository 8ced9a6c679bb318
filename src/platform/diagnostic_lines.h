// SPDX-License-Identifier: ISC
// diagnostic_lines.h -- every line that says what went wrong, formed in one place: prefix, escaped bytes, notes
#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace quillmar {

/// The bytes as a diagnostic shows them: printable ASCII as it is, CR, LF and tab as \r, \n
/// and \t, and every other byte (control bytes, DEL, bytes from 0x80) as \xNN. The result is
/// one line of printable ASCII, which a terminal or the journal shows as it stands.
std::string escapeBytes(std::string_view bytes);

/// The escaped bytes between double quotes, for a value whose blanks matter.
std::string quoteBytes(std::string_view bytes);

/// A diagnostic line, "quillmar: SAID", without its line end: what it says is given as it is
/// to be shown (its bytes escaped already).
std::string diagnosticLine(std::string_view said);

/// Why the file system refused, in words: the system's own (escaped), or "failed" when it gave
/// none.
std::string faultReason(const FileFault& fault);

/// The detail of a failure of a file: "PATH: OPERATION: REASON", the path escaped.
std::string faultDetail(std::string_view path, std::string_view operation, const FileFault& fault);

/// The line of a failure with its detail (as it is to be shown) and its number.
std::string failureLine(std::string_view detail, int number);

/// The line of a standard output that refused what was written to it, with the system's
/// reason in words.
std::string standardOutputFailureLine(std::string_view reason);

/// The line of a file that a replacement made and could not remove again ("PATH: cannot be
/// removed: REASON").
std::string leftBehindLine(std::string_view what);

/// The line of what a new bulletin could not be given of the file it replaces ("PATH: WHAT").
std::string shortfallLine(std::string_view what);

/// The line of a bulletin that is rewritten in place, its directory refusing new files.
std::string rewrittenInPlaceLine(std::string_view path);

/// The line of a command line that names no configuration file.
std::string missingConfigLine(std::string_view commandLine);

/// What a failure of a path formed from the first item of a configuration file adds when the
/// file begins with a UTF-8 byte-order mark.
std::string byteOrderMarkNote(std::string_view configPath);

/// The last line of the held diagnostics when some did not fit, with its line end.
inline constexpr std::string_view kLeftOutLine = "quillmar: more diagnostics than could be held were left out\n";

}  // namespace quillmar
