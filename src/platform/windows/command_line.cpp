// SPDX-License-Identifier: ISC
// command_line.cpp -- the argument text of the system's command line, after the program's name
#include "platform/windows/command_line.h"

namespace quillmar {

std::wstring_view argumentText(std::wstring_view commandLine) {
  std::size_t end = 0;
  if (!commandLine.empty() && commandLine[0] == L'"') {
    end = commandLine.find(L'"', 1);
    end = end == std::wstring_view::npos ? commandLine.size() : end + 1;
  } else {
    end = commandLine.find_first_of(L" \t");
    if (end == std::wstring_view::npos) end = commandLine.size();
  }
  std::wstring_view rest = commandLine.substr(end);
  std::size_t first = rest.find_first_not_of(L" \t");
  return first == std::wstring_view::npos ? std::wstring_view() : rest.substr(first);
}

}  // namespace quillmar
