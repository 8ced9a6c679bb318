// SPDX-License-Identifier: ISC
// wide_path.h -- the run's path bytes as the system's UTF-16 paths, and the names Windows keeps for devices
#pragma once

#include <string>
#include <string_view>

namespace quillmar {

/// The code page of path and console bytes: 437, the original PC character set. It is fixed
/// rather than the system's ANSI code page, because that code page differs from machine to
/// machine, may be a multi-byte one (932, or UTF-8) in which a byte from 0x80 up is no
/// character of its own, and in 1252 leaves five bytes without a character; code page 437 gives
/// each of the 256 bytes a distinct character, is installed on every Windows, and is the set in
/// which board software and its callers' names have always been written.
inline constexpr unsigned kPathCodePage = 437;

/// The bytes as UTF-16, one character for each byte.
std::wstring widen(std::string_view bytes);

/// The UTF-16 text as bytes; a character that code page 437 does not have becomes "?", which no
/// file name may hold.
std::string narrow(std::wstring_view text);

/// Whether the name is one that Windows keeps for a device in every directory: CON, PRN, AUX,
/// NUL, COM1 to COM9, LPT1 to LPT9, CONIN$ or CONOUT$, in any letter case, alone or followed by
/// an extension (blanks before the dot count for nothing).
bool namesReservedDevice(std::wstring_view name);

/// A path of the run made whole for the system's calls.
struct WidePath {
  std::wstring full;  // "\\?\C:\dir\name" or "\\?\UNC\server\share\name": no length limit, no renaming
  std::string shown;  // "C:\dir\name" or "\\server\share\name", as bytes, for messages
};

/// Makes the path whole (drive and working directory supplied, either separator, "." and ".."
/// taken) in the long form the system takes without a length limit. Throws a FileFault of kind
/// notRegularFile for a path that names a device (a reserved name in any component, or the
/// "\\.\" device space), and of kind missingDirectory for one the system cannot make whole.
WidePath resolveWidePath(const std::string& path);

/// The directory part of a long-form path, without its last separator.
std::wstring parentOf(const std::wstring& full);

/// The last component of a path.
std::wstring leafOf(const std::wstring& full);

}  // namespace quillmar
