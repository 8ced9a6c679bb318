// SPDX-License-Identifier: ISC
// holders.cpp -- asks the Restart Manager which program holds a file
#include "platform/windows/holders.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <restartmanager.h>

#include <vector>

#include "platform/windows/code_page.h"

namespace quillmar {

long fileHolder(const std::wstring& path, std::string& programName) {
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (RmStartSession(&session, 0, key) != ERROR_SUCCESS) return 0;
  long holder = 0;
  LPCWSTR files[] = {path.c_str()};
  UINT needed = 0;
  UINT count = 0;
  DWORD reasons = 0;
  std::vector<RM_PROCESS_INFO> found(4);
  if (RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    count = static_cast<UINT>(found.size());
    DWORD listed = RmGetList(session, &needed, &count, found.data(), &reasons);
    if (listed == ERROR_SUCCESS && count > 0) {
      holder = static_cast<long>(found[0].Process.dwProcessId);
      programName = narrow(found[0].strAppName);
    }
  }
  RmEndSession(session);
  return holder;
}

}  // namespace quillmar
