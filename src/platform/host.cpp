// SPDX-License-Identifier: ISC
// host.cpp -- what the process does the same on every system: print a command's text, make a run's platform
#include "platform/host.h"

namespace quillmar {

int Host::print(std::string_view text) {
  const std::string failure = writeStandardOutput(text);
  if (failure.empty()) return kSuccessStatus;
  platform_.diagnostics.report(failure);
  return kFailureStatus;
}

Platform Host::prepareRun() {
  installInterruptHandlers();
  return platform_;
}

}  // namespace quillmar
