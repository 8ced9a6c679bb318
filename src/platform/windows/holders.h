// SPDX-License-Identifier: ISC
// holders.h -- who holds a file that a run finds held, and the name of that program
#pragma once

#include <string>

namespace quillmar {

/// The process that holds the file open, as the Restart Manager tells, with its program's name;
/// 0 when no holder can be told. Takes no lock and never waits for the holder.
long fileHolder(const std::wstring& path, std::string& programName);

}  // namespace quillmar
