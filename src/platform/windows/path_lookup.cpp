// SPDX-License-Identifier: ISC
// path_lookup.cpp -- makes paths whole in the long form and refuses device names
#include "platform/windows/path_lookup.h"

#include <windows.h>

#include <cwctype>

#include "platform/letter_case.h"
#include "platform/windows/code_page.h"
#include "platform/windows/system.h"

namespace quillmar {

namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongSharePrefix = L"\\\\?\\UNC\\";

bool isSeparator(wchar_t character) { return character == L'\\' || character == L'/'; }

[[noreturn]] void refuseDevice() { throwFault(FaultKind::notRegularFile, ERROR_INVALID_NAME); }

// A device space path ("\\.\COM1", "\\?\...") as the run would type it.
bool namesDeviceSpace(std::string_view path) {
  return path.size() >= 4 && isSeparator(static_cast<wchar_t>(path[0])) && isSeparator(static_cast<wchar_t>(path[1])) &&
         (path[2] == '.' || path[2] == '?') && isSeparator(static_cast<wchar_t>(path[3]));
}

void refuseDeviceComponents(std::wstring_view path) {
  while (!path.empty()) {
    std::size_t end = 0;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    if (namesReservedDevice(path.substr(0, end))) refuseDevice();
    path.remove_prefix(end < path.size() ? end + 1 : end);
  }
}

// Whether the long-form path names a volume rather than a directory: "\\?\C:" or
// "\\?\UNC\server\share".
bool namesVolume(std::wstring_view path) {
  if (path.size() == kLongPrefix.size() + 2 && path.substr(0, kLongPrefix.size()) == kLongPrefix &&
      path.back() == L':') {
    return true;
  }
  if (path.substr(0, kLongSharePrefix.size()) != kLongSharePrefix) return false;
  std::wstring_view rest = path.substr(kLongSharePrefix.size());
  std::size_t server = rest.find_first_of(L"\\/");
  return server != std::wstring_view::npos && server > 0 && server + 1 < rest.size() &&
         rest.find_first_of(L"\\/", server + 1) == std::wstring_view::npos;
}

std::wstring fullPathName(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) throwFault(FaultKind::missingDirectory, GetLastError());
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

}  // namespace

bool namesReservedDevice(std::wstring_view name) {
  std::wstring_view base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  for (std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (sameIgnoringCase(base, device)) return true;
  }
  if (base.size() != 4 || base[3] < L'1' || base[3] > L'9') return false;
  return sameIgnoringCase(base.substr(0, 3), std::wstring_view(L"COM")) ||
         sameIgnoringCase(base.substr(0, 3), std::wstring_view(L"LPT"));
}

WidePath resolveWidePath(const std::string& path) {
  if (namesDeviceSpace(path)) refuseDevice();
  std::wstring given = widen(path);
  refuseDeviceComponents(given);
  std::wstring full = fullPathName(given);
  WidePath resolved;
  if (full.size() > 2 && isSeparator(full[0]) && isSeparator(full[1])) {
    resolved.full = std::wstring(kLongSharePrefix) + full.substr(2);
  } else {
    resolved.full = std::wstring(kLongPrefix) + full;
  }
  resolved.shown = narrow(full);
  return resolved;
}

std::wstring parentOf(const std::wstring& full) {
  std::size_t last = full.find_last_of(L"\\/");
  if (last == std::wstring::npos) return {};
  std::wstring parent = full.substr(0, last);
  if (namesVolume(parent)) parent += L'\\';
  return parent;
}

std::string shownParentOf(const std::string& shown) {
  std::size_t last = shown.find_last_of("\\/");
  if (last == std::string::npos) return {};
  // "C:" alone is a drive's working directory, not its root.
  if (last == 2 && shown[1] == ':') return shown.substr(0, 3);
  return shown.substr(0, last);
}

std::wstring entryOf(const std::wstring& directory, std::wstring_view name) {
  std::wstring entry = directory;
  if (entry.empty() || !isSeparator(entry.back())) entry += L'\\';
  return entry.append(name);
}

std::wstring leafOf(const std::wstring& full) {
  std::size_t last = full.find_last_of(L"\\/");
  return last == std::wstring::npos ? full : full.substr(last + 1);
}

}  // namespace quillmar
