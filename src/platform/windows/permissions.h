// SPDX-License-Identifier: ISC
// permissions.h -- the access lists of a new bulletin and of the lock file, taken from the bulletin's
#pragma once

#include <windows.h>

#include <string>

namespace quillmar {

/// Creates the file at the path (CREATE_NEW) for writing, sharing reading and writing, with an
/// access list of its own (inheriting nothing) that lets every account that may write the
/// model file (a bulletin, or a new file made where the bulletins are) write this one and
/// nobody read it: so that only the bulletins' writers can open it at all, and so hold its
/// lock. Where the model's list cannot be read, or it has none, the file gets what the
/// directory gives. Answers the handle, invalid with the system's error as last error.
HANDLE createWritableOnly(const std::wstring& path, HANDLE model);

/// Gives the file at the path the access list of the model file, as it stands, where the model
/// has one of its own (an entry set on it rather than inherited from its directory, or
/// inheritance turned off), as ReplaceFileW carries it over; answers 0 or the system's error.
DWORD takeAccessList(const std::wstring& path, HANDLE model);

}  // namespace quillmar
