// SPDX-License-Identifier: ISC
// command_line.h -- the argument text of the system's command line, after the program's name
#pragma once

#include <string_view>

namespace quillmar {

/// What follows the program's name in the command line (GetCommandLineW): the name is skipped
/// by the system's rule for the first token (from a double quote to the next one, or up to the
/// first blank or tab), then the blanks and tabs that separate it; the rest is the argument
/// text as typed, its inner blanks, tabs and quotes kept.
std::wstring_view argumentText(std::wstring_view commandLine);

}  // namespace quillmar
