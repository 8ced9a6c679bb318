// SPDX-License-Identifier: ISC
// path_lookup.h -- the run's paths made whole for the system's calls, and the names Windows keeps for devices
#pragma once

#include <string>
#include <string_view>

namespace quillmar {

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

/// The directory part of a long-form path: without its last separator, except where that
/// directory is the root of a drive or share ("\\?\C:\", "\\?\UNC\server\share\"), which
/// without it would name the volume rather than its root directory.
std::wstring parentOf(const std::wstring& full);

/// The directory part of a shown path ("C:\BBS\NEWS.clr" gives "C:\BBS", "Q:\NEWS.clr"
/// gives "Q:\"), by the same rule.
std::string shownParentOf(const std::string& shown);

/// The entry of the name in the directory (a parentOf), with one separator between them.
std::wstring entryOf(const std::wstring& directory, std::wstring_view name);

/// The last component of a path.
std::wstring leafOf(const std::wstring& full);

}  // namespace quillmar
