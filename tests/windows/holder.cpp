// SPDX-License-Identifier: ISC
// holder.cpp -- holds files as board software does and starts runs together, for the end-to-end tests
//
//   holder hold PATH SHARING SECONDS [ACCESS]
//     opens PATH with the sharing given ("none", "read", "read-write" or "all") for reading and
//     writing, or with ACCESS "read" for reading only as C's fopen does, writes "held" and a
//     line end to standard output once it holds it, and keeps it for SECONDS
//   holder hold-in-commit DIRECTORY TARGET SECONDS
//     takes the commit lock of DIRECTORY, waits until two new files of a run are there, opens
//     TARGET for reading without sharing, lets the lock go, writes "held", keeps TARGET for
//     SECONDS: the run finds TARGET held in the midst of its commit
//   holder lock DIRECTORY SECONDS
//     keeps the commit lock of DIRECTORY for SECONDS, as a run that never ends its commit
//   holder runs PROGRAM CONFIG...
//     starts PROGRAM once for each configuration file, all together, waits for them, and writes
//     "failed N" (how many exited with a status other than 0) and the statuses
//   holder read-loop PATH SECONDS
//     opens PATH for reading, sharing everything, over and over for SECONDS, and writes "opens N
//     missing M": how many opens found no file
// Exits with 0, or 2 when a file cannot be opened as asked or the arguments are wrong.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void say(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

DWORD sharingOf(const char* word) {
  if (std::strcmp(word, "read") == 0) return FILE_SHARE_READ;
  if (std::strcmp(word, "read-write") == 0) return FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (std::strcmp(word, "all") == 0) return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  return 0;
}

DWORD milliseconds(const char* seconds) { return static_cast<DWORD>(std::atof(seconds) * 1000); }

HANDLE lockCommits(const std::string& directory) {
  HANDLE lock = CreateFileA((directory + "\\.quillmar.lock").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  OVERLAPPED first{};
  if (lock == INVALID_HANDLE_VALUE || !LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &first)) std::exit(2);
  return lock;
}

int newFilesIn(const std::string& directory) {
  WIN32_FIND_DATAA entry{};
  HANDLE listing = FindFirstFileA((directory + "\\.*.*.*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return 0;
  int found = 0;
  do {
    if (std::strcmp(entry.cFileName, ".quillmar.lock") != 0 && entry.cFileName[1] != '.' && entry.cFileName[1] != 0) {
      ++found;
    }
  } while (FindNextFileA(listing, &entry));
  FindClose(listing);
  return found;
}

int hold(int argc, char** argv) {
  if (argc < 5) return 2;
  DWORD access = argc > 5 && std::strcmp(argv[5], "read") == 0 ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  HANDLE held =
      CreateFileA(argv[2], access, sharingOf(argv[3]), nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 2;
  say("held\n");
  Sleep(milliseconds(argv[4]));
  CloseHandle(held);
  return 0;
}

int holdInCommit(int argc, char** argv) {
  if (argc != 5) return 2;
  HANDLE lock = lockCommits(argv[2]);
  say("locked\n");
  while (newFilesIn(argv[2]) < 2) Sleep(5);
  HANDLE held = CreateFileA(argv[3], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  CloseHandle(lock);
  if (held == INVALID_HANDLE_VALUE) return 2;
  say("held\n");
  Sleep(milliseconds(argv[4]));
  CloseHandle(held);
  return 0;
}

int lock(int argc, char** argv) {
  if (argc != 4) return 2;
  HANDLE held = lockCommits(argv[2]);
  say("held\n");
  Sleep(milliseconds(argv[3]));
  CloseHandle(held);
  return 0;
}

int runs(int argc, char** argv) {
  if (argc < 4) return 2;
  // Their status lines go nowhere, their diagnostics to this program's standard error.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE nowhere =
      CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
  std::vector<PROCESS_INFORMATION> started;
  for (int i = 3; i < argc; ++i) {
    std::string line = std::string("\"") + argv[2] + "\" " + argv[i];
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = nowhere;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // Wine now and then fails a start with ERROR_INTERNAL_ERROR while many processes start: tried
    // again.
    bool created = false;
    for (int attempt = 0; attempt < 5 && !created; ++attempt) {
      if (attempt > 0) Sleep(50);
      created = CreateProcessA(argv[2], line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                               &startup, &process) != 0;
    }
    if (!created) {
      // Those started so far still run to their end.
      const DWORD error = GetLastError();
      for (const PROCESS_INFORMATION& other : started) ResumeThread(other.hThread);
      say("cannot start run " + std::to_string(started.size() + 1) + ": error " + std::to_string(error) + "\n");
      return 2;
    }
    started.push_back(process);
  }
  for (const PROCESS_INFORMATION& process : started) ResumeThread(process.hThread);
  int failed = 0;
  std::string statuses;
  for (const PROCESS_INFORMATION& process : started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    if (status != 0) ++failed;
    statuses += " " + std::to_string(status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  say("failed " + std::to_string(failed) + "\nstatuses" + statuses + "\n");
  return 0;
}

int readLoop(int argc, char** argv) {
  if (argc != 4) return 2;
  const ULONGLONG end = GetTickCount64() + milliseconds(argv[3]);
  long opens = 0;
  long missing = 0;
  while (GetTickCount64() < end) {
    HANDLE file = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ++opens;
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
    } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
      ++missing;
    }
  }
  say("opens " + std::to_string(opens) + " missing " + std::to_string(missing) + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "hold") return hold(argc, argv);
  if (mode == "hold-in-commit") return holdInCommit(argc, argv);
  if (mode == "lock") return lock(argc, argv);
  if (mode == "runs") return runs(argc, argv);
  if (mode == "read-loop") return readLoop(argc, argv);
  return 2;
}
