// SPDX-License-Identifier: ISC
#include "platform/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace quillmar {

namespace {

// A decimal number that fills the whole text.
bool readNumber(std::string_view text, unsigned long long& number) {
  const char* end = text.data() + text.size();
  auto [stop, problem] = std::from_chars(text.data(), end, number);
  // Parsing stops at the first byte that is no digit, so "12x" yields 12 with stop short of end
  // and is refused. A number too large for the type is reported through problem.
  return !text.empty() && problem == std::errc() && stop == end;
}

}  // namespace

bool standardOutputIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  std::string_view named(stream);
  std::size_t colon = named.find(':');
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (colon == std::string_view::npos || !readNumber(named.substr(0, colon), device) ||
      !readNumber(named.substr(colon + 1), inode)) {
    return false;
  }
  struct stat output {};
  if (fstat(STDOUT_FILENO, &output) != 0) return false;
  // The variable is inherited even by a process whose output was redirected, so only a match with
  // the open descriptor's own numbers counts.
  return static_cast<unsigned long long>(output.st_dev) == device &&
         static_cast<unsigned long long>(output.st_ino) == inode;
}

}  // namespace quillmar
