// SPDX-License-Identifier: ISC
// holders.h -- who holds a file that a run finds held, and the name of that program
#pragma once

#include <string>

namespace quillmar {

/// A process that has the file open, as the file system tells (NtQueryInformationFile's
/// FileProcessIdsUsingFileInformation), other than this one, with its program's name; 0 when
/// none can be told. Opens the file for its attributes only, which no share mode refuses;
/// takes no lock and never waits for the holder. It needs no library beyond the system's own
/// kernel32 and ntdll: the Restart Manager's would bring user32 into the process, which then
/// hears of no logoff or shutdown.
long fileHolder(const std::wstring& path, std::string& programName);

}  // namespace quillmar
