// SPDX-License-Identifier: ISC
// platform.h -- what a run reaches of the system it runs on
#pragma once

#include "platform/clock.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/interruptions.h"
#include "platform/screen.h"

namespace quillmar {

/// The exit statuses of a run.
constexpr int kSuccessStatus = 0;
constexpr int kFailureStatus = 1;

/// What the run reaches of the system: files, clock, screen and keyboard, the stream for
/// diagnostics, and the interruptions that the commit holds off.
struct Platform {
  FileSystem& files;
  Clock& clock;
  Screen& screen;
  Diagnostics& diagnostics;
  Interruptions& interruptions;
};

}  // namespace quillmar
