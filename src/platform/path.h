// SPDX-License-Identifier: ISC
// path.h -- paths as a run names them: either separator, and the root of either system
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/letter_case.h"

namespace quillmar {

/// Whose rules a path follows: POSIX, where only "/" is a root, or Windows, where a path may
/// begin with a drive ("C:/", or "C:" for that drive's working directory) or a network share
/// ("//server/share/").
enum class PathSyntax { posix, windows };

/// Turns backslashes into slashes and drops empty components, so "C:\BBS\\callers.log" and
/// "C:/BBS/callers.log" name the same file and a trailing separator is harmless. The root is
/// kept whole: under Windows syntax a share keeps the two slashes it begins with.
std::string normalizePath(const std::string& path, PathSyntax syntax = PathSyntax::posix);

/// How many bytes of the normalized path its root takes: 0 for a relative path, 1 for "/",
/// and under Windows syntax 2 for "C:", 3 for "C:/", and "//server/share/" whole (the last
/// slash only when something follows the share).
std::size_t rootLength(std::string_view normalized, PathSyntax syntax);

/// The directory and the name with one slash between them ("" joins to the bare name).
std::string joinPath(const std::string& directory, const std::string& name);

/// Puts the name at the end of the directory's path, as joinPath would, in place.
void extendPath(std::string& directory, std::string_view name);

}  // namespace quillmar
