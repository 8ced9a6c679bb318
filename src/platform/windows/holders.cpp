// SPDX-License-Identifier: ISC
// holders.cpp -- asks the file system which processes have a file open
#include "platform/windows/holders.h"

#include <windows.h>

#include <vector>

#include "platform/windows/code_page.h"
#include "platform/windows/system.h"

namespace quillmar {

namespace {

// What ntdll answers for the file information class FileProcessIdsUsingFileInformation (47).
struct ProcessIdsUsingFile {
  ULONG count;
  ULONG_PTR processes[1];
};

struct StatusBlock {
  union {
    LONG status;
    PVOID pointer;
  };
  ULONG_PTR information;
};

using QueryInformationFile = LONG(NTAPI*)(HANDLE, StatusBlock*, PVOID, ULONG, ULONG);

constexpr ULONG kProcessIdsUsingFile = 47;
constexpr std::size_t kMostListed = 64;

QueryInformationFile queryInformationFile() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<QueryInformationFile>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationFile")));
}

// The program's name of the process (its file name without the folders), where it may be asked.
std::string programOf(DWORD process) {
  Handle opened(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process));
  if (!opened.valid()) return {};
  std::wstring image(MAX_PATH * 4, L'\0');
  auto length = static_cast<DWORD>(image.size());
  if (!QueryFullProcessImageNameW(opened.get(), 0, image.data(), &length)) return {};
  image.resize(length);
  std::size_t last = image.find_last_of(L"\\/");
  return narrow(last == std::wstring::npos ? image : image.substr(last + 1));
}

}  // namespace

long fileHolder(const std::wstring& path, std::string& programName) {
  QueryInformationFile query = queryInformationFile();
  if (query == nullptr) return 0;
  Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return 0;
  std::vector<ULONG_PTR> buffer(kMostListed + 1);
  StatusBlock status{};
  if (query(file.get(), &status, buffer.data(), static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR)),
            kProcessIdsUsingFile) < 0) {
    return 0;
  }
  const auto* listed = reinterpret_cast<const ProcessIdsUsingFile*>(buffer.data());
  const DWORD self = GetCurrentProcessId();
  for (ULONG i = 0; i < listed->count && i < kMostListed; ++i) {
    const auto process = static_cast<DWORD>(listed->processes[i]);
    if (process == self || process == 0) continue;
    programName = programOf(process);
    return static_cast<long>(process);
  }
  return 0;
}

}  // namespace quillmar
