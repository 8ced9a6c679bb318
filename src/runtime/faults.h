// SPDX-License-Identifier: ISC
// faults.h -- the error number and the operation's words of each refusal of the file system
#pragma once

#include <string>

#include "platform/file_system.h"
#include "runtime/run_error.h"

namespace quillmar {

enum class ChannelMode;

/// The error number of a refused open of the mode.
ErrorNumber openErrorNumber(FaultKind kind, ChannelMode mode);

/// The error number of a failed read, size or close.
ErrorNumber transferErrorNumber(FaultKind kind);

/// The error number of a failed write, or of a failed output's close or commit. It is never 70:
/// the bytes of a write that failed cannot be tried again, as part of them may have been taken.
ErrorNumber writeErrorNumber(FaultKind kind);

/// What an open of the mode was doing when it failed with the kind: "cannot open for
/// reading", "cannot create" or "cannot replace".
const char* openOperation(ChannelMode mode, FaultKind kind);

}  // namespace quillmar
