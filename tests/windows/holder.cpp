// SPDX-License-Identifier: ISC
// holder.cpp -- holds a file open as board software does, for the end-to-end tests
//
//   holder PATH SHARING SECONDS
//
// Opens PATH for reading and writing with the sharing given ("none", "read-write" or "all"),
// writes "held" and a line end to standard output once it holds it, keeps it for SECONDS and
// exits with 0 (2 when the file cannot be opened).
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

DWORD sharingOf(const char* word) {
  if (std::strcmp(word, "read-write") == 0) return FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (std::strcmp(word, "all") == 0) return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  HANDLE held = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, sharingOf(argv[2]), nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &written, nullptr);
  Sleep(static_cast<DWORD>(std::atoi(argv[3])) * 1000);
  CloseHandle(held);
  return 0;
}
