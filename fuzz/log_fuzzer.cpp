// SPDX-License-Identifier: ISC
// log_fuzzer.cpp -- arbitrary caller logs fed to a whole run
// Arbitrary bytes as the caller log of a whole run with a fixed configuration; the first two
// bytes choose the exclusions, the switch and where the rest lands in the log.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string broken = quillmar::fuzzing::checkLogInput({reinterpret_cast<const char*>(data), size}).broken;
  if (!broken.empty()) {
    std::fprintf(stderr, "log run check failed: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
