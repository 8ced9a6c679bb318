// SPDX-License-Identifier: ISC
// config_fuzzer.cpp -- arbitrary configuration files fed to a whole run
// Arbitrary bytes as the configuration file of a whole run on a board in memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "run_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string broken = quillmar::fuzzing::checkConfigInput({reinterpret_cast<const char*>(data), size}).broken;
  if (!broken.empty()) {
    std::fprintf(stderr, "config run check failed: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
