// SPDX-License-Identifier: ISC
#include "platform/process_name.h"

#include <fcntl.h>
#include <unistd.h>

namespace quillmar {

// Takes the name in one read from procfs; a process that has ended, a failed open and an empty
// read all give the same empty string.
std::string processName(long pid) {
  if (pid <= 0) return "";
  std::string path = "/proc/" + std::to_string(pid) + "/comm";
  int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return "";
  char name[64];
  ssize_t got = read(descriptor, name, sizeof name);
  close(descriptor);
  if (got <= 0) return "";
  std::string text(name, static_cast<std::size_t>(got));
  // The test of got above leaves at least one byte, which back() needs.
  if (text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace quillmar
