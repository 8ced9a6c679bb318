// SPDX-License-Identifier: ISC
// escape.h -- bytes as a diagnostic line shows them
#pragma once

#include <string>
#include <string_view>

namespace quillmar {

/// The bytes as a diagnostic shows them: printable ASCII as it is, CR, LF and tab as \r, \n
/// and \t, and every other byte (control bytes, DEL, bytes from 0x80) as \xNN. The result is
/// one line of printable ASCII, which a terminal or the journal shows as it stands.
std::string escapeBytes(std::string_view bytes);

/// The escaped bytes between double quotes, for a value whose blanks matter.
std::string quoteBytes(std::string_view bytes);

}  // namespace quillmar
