// SPDX-License-Identifier: ISC
// path.h -- paths as a run names them: either separator, joined and compared
#pragma once

#include <string>
#include <string_view>

#include "platform/letter_case.h"

namespace quillmar {

/// Turns backslashes into slashes and drops empty components, so "C:\BBS\\callers.log" and
/// "C:/BBS/callers.log" name the same file and a trailing separator is harmless; a leading
/// slash, the root, is kept.
std::string normalizePath(const std::string& path);

/// The directory and the name with one slash between them ("" joins to the bare name).
std::string joinPath(const std::string& directory, const std::string& name);

/// Puts the name at the end of the directory's path, as joinPath would, in place.
void extendPath(std::string& directory, std::string_view name);

}  // namespace quillmar
