// SPDX-License-Identifier: ISC
// replacement.cpp -- new files beside the bulletins, ReplaceFileW with a backup, and rollback
#include "platform/windows/replacement.h"

#include <algorithm>

#include "platform/letter_case.h"
#include "platform/temporaries.h"
#include "platform/windows/code_page.h"
#include "platform/windows/commit_lock.h"
#include "platform/windows/interruptions.h"

namespace quillmar {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr unsigned kMostAttempts = 100;

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

[[noreturn]] void throwRefusal(const std::wstring& path) { throw openRefusal(GetLastError(), path); }

FileIdentity identityOfPath(const std::wstring& path, DWORD flags) {
  Handle opened(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!opened.valid()) throwRefusal(path);
  return identityOfHandle(opened.get());
}

bool processRuns(DWORD process) {
  Handle opened(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process));
  if (!opened.valid()) return GetLastError() != ERROR_INVALID_PARAMETER;  // refused: it runs
  DWORD status = 0;
  return !GetExitCodeProcess(opened.get(), &status) || status == STILL_ACTIVE;
}

// The low 32 bits of the performance counter, which tell two new files of one process apart.
std::uint32_t counterStamp() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return static_cast<std::uint32_t>(counter.QuadPart);
}

}  // namespace

WindowsReplacement::WindowsReplacement(WidePath target)
    : target_(std::move(target)), directoryPath_(parentOf(target_.full)) {
  path_ = target_.shown;
  targetName_ = narrow(leafOf(target_.full));
  checkTarget();
  directory_.record(identityOfPath(directoryPath_, FILE_FLAG_BACKUP_SEMANTICS),
                    target_.shown.substr(0, target_.shown.find_last_of("\\/")));
  if (!targetExists_) {
    identity_ = directory_.identity();
    identity_.newName = withCapitals(targetName_);
  }
  createNewFile();
}

WindowsReplacement::~WindowsReplacement() { discard(); }

std::wstring WindowsReplacement::beside(std::string_view name) const { return directoryPath_ + L"\\" + widen(name); }

void WindowsReplacement::checkTarget() {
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

void WindowsReplacement::createNewFile() {
  for (unsigned attempt = 0;; ++attempt) {
    std::wstring path = beside(temporaryName(targetName_, GetCurrentProcessId(), counterStamp(), attempt));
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
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == kMostAttempts) {
      throw openRefusal(error, path);
    }
  }
}

void WindowsReplacement::write(const char* bytes, std::size_t n) {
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

std::uint64_t WindowsReplacement::size() { return written_; }

void WindowsReplacement::flush() {
  if (!file_.valid()) return;
  if (!FlushFileBuffers(file_.get())) throwTransferFault();
  file_.reset();
}

bool WindowsReplacement::keepBackup() {
  if (!targetExists_) return true;
  const std::string newName = narrow(leafOf(newPath_));
  for (unsigned attempt = 0; backupPath_.empty() || exists(backupPath_); ++attempt) {
    backupPath_ = beside(backupName(newName, attempt));
  }
  return true;
}

void WindowsReplacement::replace() {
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

bool WindowsReplacement::restoreBackup() noexcept {
  if (!applied_) return true;
  bool restored = targetExists_ ? MoveFileExW(backupPath_.c_str(), target_.full.c_str(),
                                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
                                : DeleteFileW(target_.full.c_str()) != 0;
  if (restored) applied_ = false;
  return restored;
}

std::string WindowsReplacement::backupPath() { return targetExists_ ? narrow(backupPath_) : std::string(); }

void WindowsReplacement::dropBackup() noexcept {
  if (targetExists_ && !backupPath_.empty() && !DeleteFileW(backupPath_.c_str()) &&
      GetLastError() != ERROR_FILE_NOT_FOUND) {
    noteLeftBehind(narrow(backupPath_), systemMessage(GetLastError()));
  }
  settled_ = true;
}

void WindowsReplacement::discard() noexcept {
  file_.reset();
  if (settled_) return;
  settled_ = true;
  if (applied_ || newPath_.empty()) return;
  if (!DeleteFileW(newPath_.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    noteLeftBehind(narrow(newPath_), systemMessage(GetLastError()));
  }
  forgetTemporary(newPath_);
}

void WindowsReplacement::removeIfAbandoned(std::string_view name, TemporaryOwner owner) noexcept {
  const auto process = static_cast<DWORD>(owner.process);
  if (process == GetCurrentProcessId() || processRuns(process)) return;
  try {
    DeleteFileW(beside(name).c_str());
  } catch (...) {
    // Out of memory: the left-over temporary waits for a later run.
  }
}

LockAttempt WindowsReplacementDirectory::tryLock() {
  if (!lock_.valid()) lock_ = openCommitLock(identity());
  LockAttempt attempt = tryCommitLock(lock_.get());
  owned_ = attempt.outcome == LockAttempt::Outcome::taken;
  return attempt;
}

void WindowsReplacementDirectory::unlock() noexcept {
  if (owned_) ReleaseMutex(lock_.get());
  owned_ = false;
  lock_.reset();
}

FileFault WindowsReplacementDirectory::lockHeldFault(long /*holder*/) { return commitLockHeld(path()); }

void WindowsReplacementDirectory::forEachName(std::span<const std::string_view> /*targets*/, bool /*backups*/,
                                              const std::function<void(std::string_view)>& visit) noexcept {
  // The listing is closed however the visit ends.
  struct Listing {
    HANDLE handle;
    ~Listing() {
      if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
    }
  };
  try {
    WIN32_FIND_DATAW entry{};
    Listing listing{FindFirstFileW((replacement_.directoryPath() + L"\\*").c_str(), &entry)};
    if (listing.handle == INVALID_HANDLE_VALUE) return;
    do {
      visit(narrow(entry.cFileName));
    } while (FindNextFileW(listing.handle, &entry));
  } catch (...) {
    // Out of memory: the left-over temporaries wait for a later run.
  }
}

}  // namespace quillmar
