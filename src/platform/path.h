// SPDX-License-Identifier: ISC
#pragma once

#include <string>

namespace quillmar {

/// Turns backslashes into slashes and drops empty components, so "C:\BBS\\callers.log" and
/// "C:/BBS/callers.log" name the same file and a trailing separator is harmless.
std::string normalizePath(const std::string& path);

/// The directory part of a normalized path: "" for a bare name, "/" for a name in the root.
std::string directoryOf(const std::string& path);

/// The last component of a normalized path.
std::string nameOf(const std::string& path);

/// The directory and the name with one slash between them ("" joins to the bare name).
std::string joinPath(const std::string& directory, const std::string& name);

}  // namespace quillmar
