// SPDX-License-Identifier: ISC
// replacement.cpp -- new files beside the bulletins, ReplaceFileW with a backup, and rollback
#include "platform/windows/replacement.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "platform/windows/code_page.h"
#include "platform/windows/interruptions.h"

namespace quillmar {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kCommitWaitMilliseconds = 30000;

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

[[noreturn]] void throwRefusal(const std::wstring& path) { throw openRefusal(GetLastError(), path); }

FileIdentity identityOfPath(const std::wstring& path, DWORD flags) {
  Handle opened(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!opened.valid()) throwRefusal(path);
  return identityOfHandle(opened.get());
}

std::string upperName(const std::wstring& name) {
  std::string bytes = narrow(name);
  for (char& byte : bytes) {
    if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 0x20);
  }
  return bytes;
}

bool processRuns(DWORD process) {
  Handle opened(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process));
  if (!opened.valid()) return GetLastError() != ERROR_INVALID_PARAMETER;  // refused: it runs
  DWORD status = 0;
  return !GetExitCodeProcess(opened.get(), &status) || status == STILL_ACTIVE;
}

}  // namespace

Replacement::Replacement(WidePath target)
    : target_(std::move(target)), directory_(parentOf(target_.full)), name_(leafOf(target_.full)) {
  checkTarget();
  directoryIdentity_ = identityOfPath(directory_, FILE_FLAG_BACKUP_SEMANTICS);
  if (!targetExists_) {
    identity_ = directoryIdentity_;
    identity_.newName = upperName(name_);
  }
  createNewFile();
}

Replacement::~Replacement() { discard(); }

void Replacement::checkTarget() {
  DWORD attributes = GetFileAttributesW(target_.full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return;
    throw openRefusal(error, target_.full);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) throwFault(FaultKind::isDirectory, ERROR_ACCESS_DENIED);
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) throwFault(FaultKind::notRegularFile, ERROR_INVALID_NAME);
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) throwFault(FaultKind::accessRefused, ERROR_ACCESS_DENIED);
  Handle probe(CreateFileW(target_.full.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!probe.valid()) throwRefusal(target_.full);
  if (GetFileType(probe.get()) != FILE_TYPE_DISK) throwFault(FaultKind::notRegularFile, ERROR_INVALID_NAME);
  identity_ = identityOfHandle(probe.get());
  targetExists_ = true;
}

void Replacement::createNewFile() {
  for (unsigned attempt = 0;; ++attempt) {
    std::wstring path = directory_ + L"\\" + temporaryName(name_, attempt);
    auto held = holdInterrupts();
    registerTemporary(path);
    // Shared for deletion, so that an interruption can remove it while the run holds it open.
    file_.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file_.valid()) {
      newPath_ = path;
      return;
    }
    DWORD error = GetLastError();
    forgetTemporary(path);
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100) {
      throw openRefusal(error, path);
    }
  }
}

void Replacement::write(const char* bytes, std::size_t n) {
  while (n > 0) {
    DWORD part = static_cast<DWORD>(std::min<std::size_t>(n, 1U << 30));
    DWORD taken = 0;
    if (!WriteFile(file_.get(), bytes, part, &taken, nullptr)) throwTransferFault();
    if (taken == 0) throwFault(FaultKind::diskFull, ERROR_DISK_FULL);
    bytes += taken;
    n -= taken;
    written_ += taken;
  }
}

std::uint64_t Replacement::size() { return written_; }

void Replacement::flush() {
  if (!file_.valid()) return;
  if (!FlushFileBuffers(file_.get())) throwTransferFault();
  file_.reset();
}

bool Replacement::keepBackup() {
  if (!targetExists_) return true;
  for (unsigned attempt = 0; backupPath_.empty() || exists(backupPath_); ++attempt) {
    backupPath_ = directory_ + L"\\" + temporaryName(name_, attempt + 1000);
  }
  return true;
}

void Replacement::replace() {
  flush();
  if (!targetExists_) {
    if (!MoveFileExW(newPath_.c_str(), target_.full.c_str(), MOVEFILE_WRITE_THROUGH)) throwRefusal(target_.full);
    applied_ = true;
    forgetTemporary(newPath_);
    return;
  }
  if (ReplaceFileW(target_.full.c_str(), newPath_.c_str(), backupPath_.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                   nullptr, nullptr)) {
    applied_ = true;
    forgetTemporary(newPath_);
    return;
  }
  DWORD error = GetLastError();
  // The old file went to the backup name, but the new one could not take the target's.
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) applied_ = true;
  // The old file could not be moved away: a program holds it without sharing deletion.
  if (error == ERROR_UNABLE_TO_REMOVE_REPLACED) throw systemFault(FaultKind::lockConflict, error);
  throw openRefusal(error, target_.full);
}

bool Replacement::restoreBackup() noexcept {
  if (!applied_) return true;
  bool restored = targetExists_ ? MoveFileExW(backupPath_.c_str(), target_.full.c_str(),
                                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
                                : DeleteFileW(target_.full.c_str()) != 0;
  if (restored) applied_ = false;
  return restored;
}

std::string Replacement::backupPath() const { return targetExists_ ? narrow(backupPath_) : std::string(); }

void Replacement::noteLeftBehind(const std::wstring& path) noexcept {
  try {
    leftBehind_.push_back(narrow(path) +
                          ": cannot be removed: " + systemFault(FaultKind::other, GetLastError()).reason);
  } catch (...) {
    // Out of memory: the file stays without a word.
  }
}

void Replacement::dropBackup() noexcept {
  if (targetExists_ && !backupPath_.empty() && !DeleteFileW(backupPath_.c_str()) &&
      GetLastError() != ERROR_FILE_NOT_FOUND) {
    noteLeftBehind(backupPath_);
  }
  settled_ = true;
}

void Replacement::discard() noexcept {
  file_.reset();
  if (settled_) return;
  settled_ = true;
  if (applied_ || newPath_.empty()) return;
  if (!DeleteFileW(newPath_.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) noteLeftBehind(newPath_);
  forgetTemporary(newPath_);
}

std::wstring temporaryName(std::wstring_view targetName, unsigned attempt) {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  wchar_t suffix[64];
  std::swprintf(suffix, 64, L".%lu.%llx", GetCurrentProcessId(),
                static_cast<unsigned long long>(counter.QuadPart) * 31 + attempt);
  return L"." + std::wstring(targetName) + suffix;
}

DWORD temporaryOwnerProcess(std::wstring_view name, std::wstring_view targetName) {
  if (name.size() < targetName.size() + 5 || name[0] != L'.') return 0;
  if (CompareStringOrdinal(name.data() + 1, static_cast<int>(targetName.size()), targetName.data(),
                           static_cast<int>(targetName.size()), TRUE) != CSTR_EQUAL) {
    return 0;
  }
  std::wstring_view rest = name.substr(targetName.size() + 1);
  if (rest.empty() || rest[0] != L'.') return 0;
  rest.remove_prefix(1);
  DWORD process = 0;
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= L'0' && rest[digits] <= L'9' && digits < 10) {
    process = process * 10 + static_cast<DWORD>(rest[digits++] - L'0');
  }
  if (digits == 0 || digits + 1 >= rest.size() || rest[digits] != L'.') return 0;
  for (wchar_t hex : rest.substr(digits + 1)) {
    if (!std::iswxdigit(hex)) return 0;
  }
  return process;
}

std::vector<const Replacement*> distinctDirectories(const std::vector<Replacement*>& replacements) {
  std::vector<const Replacement*> directories(replacements.begin(), replacements.end());
  auto byIdentity = [](const Replacement* a, const Replacement* b) {
    return a->directoryIdentity() < b->directoryIdentity();
  };
  auto same = [](const Replacement* a, const Replacement* b) {
    return a->directoryIdentity() == b->directoryIdentity();
  };
  std::sort(directories.begin(), directories.end(), byIdentity);
  directories.erase(std::unique(directories.begin(), directories.end(), same), directories.end());
  return directories;
}

void removeStaleTemporaries(const std::vector<Replacement*>& replacements) noexcept {
  for (const Replacement* replacement : replacements) {
    std::wstring pattern = replacement->directory() + L"\\." + replacement->targetName() + L".*";
    WIN32_FIND_DATAW entry{};
    HANDLE listing = FindFirstFileW(pattern.c_str(), &entry);
    if (listing == INVALID_HANDLE_VALUE) continue;
    do {
      DWORD owner = temporaryOwnerProcess(entry.cFileName, replacement->targetName());
      if (owner == 0 || owner == GetCurrentProcessId() || processRuns(owner)) continue;
      DeleteFileW((replacement->directory() + L"\\" + entry.cFileName).c_str());
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
  }
}

CommitLocks::~CommitLocks() {
  for (auto held = held_.rbegin(); held != held_.rend(); ++held) {
    ReleaseMutex(*held);
    CloseHandle(*held);
  }
}

void CommitLocks::lockAll() {
  ULONGLONG deadline = GetTickCount64() + kCommitWaitMilliseconds;
  for (const Replacement* directory : directories_) {
    const FileIdentity& identity = directory->directoryIdentity();
    wchar_t name[96];
    std::swprintf(name, 96, L"Global\\quillmar-commit-%llx-%llx", static_cast<unsigned long long>(identity.volume),
                  static_cast<unsigned long long>(identity.file[0]));
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr) throwTransferFault();
    ULONGLONG now = GetTickCount64();
    DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    DWORD waited = WaitForSingleObject(mutex, left);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      CloseHandle(mutex);
      throw FileFault(FaultKind::lockConflict, static_cast<int>(ERROR_LOCK_VIOLATION), 0,
                      "another run is replacing the bulletins in " +
                          directory->shownPath().substr(0, directory->shownPath().rfind('\\')));
    }
    held_.push_back(mutex);
  }
}

}  // namespace quillmar
