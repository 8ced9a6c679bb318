// SPDX-License-Identifier: ISC
#pragma once

#include <string>

#include "platform/file_system.h"

namespace quillmar {

/// The kind of a refused open, create or rename, from its error number (errno). A missing
/// entry is a missing file: the directories on the way were found by then.
FaultKind openFault(int error);

/// The kind of a failed read, write, sync or close, from its error number.
FaultKind transferFault(int error);

/// The kind of a refused change of a new file's owner or permission bits.
FaultKind attributeFault(int error);

/// Throws the fault of the kind with the error number and the reason in words.
[[noreturn]] void throwFault(FaultKind kind, int error, std::string reason = {});

}  // namespace quillmar
