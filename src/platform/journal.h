// SPDX-License-Identifier: ISC
#pragma once

namespace quillmar {

/// Whether standard output is the systemd journal's stream: the service manager then sets
/// JOURNAL_STREAM to that stream's device and inode numbers ("DEVICE:INODE", in decimal).
/// Without the variable it answers false at once, without a system call.
bool standardOutputIsJournal();

}  // namespace quillmar
