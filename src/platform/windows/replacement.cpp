// SPDX-License-Identifier: ISC
// replacement.cpp -- new files beside the bulletins, the commit's step for each decided under its lock, and rollback
#include "platform/windows/replacement.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/letter_case.h"
#include "platform/temporaries.h"
#include "platform/windows/code_page.h"
#include "platform/windows/commit_lock.h"
#include "platform/windows/interruptions.h"
#include "platform/windows/permissions.h"

namespace quillmar {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr unsigned kMostAttempts = 100;
constexpr unsigned kMostMoveAttempts = 50;

// A rewrite in place keeps the old contents to put back only up to this size: a bulletin is
// far smaller.
constexpr std::uint64_t kLargestKeptContents = 1 << 20;

// The byte that a live run's new file has locked, far past any contents: the mark that every
// process sees, on this machine and, through a share, on others (LockFileEx locks are kept by
// the file system or the server, where share modes may be known only to one machine's system).
constexpr DWORD kMarkOffsetHigh = 0x40000000;

// The information class and flags of a rename through a handle that replaces the target in
// one step, readers of the old file keeping it (Windows 10 1607 and later, on NTFS).
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// What FileRenameInfoEx takes: the flags, no root directory, and the whole new path.
struct RenameInformation {
  DWORD flags;
  HANDLE rootDirectory;
  DWORD fileNameLength;
  WCHAR fileName[1];
};

[[noreturn]] void throwRefusal(const std::wstring& path) { throw openRefusal(GetLastError(), path); }

FileIdentity identityOfPath(const std::wstring& path, DWORD flags) {
  Handle opened(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!opened.valid()) throwRefusal(path);
  return identityOfHandle(opened.get());
}

// The low 32 bits of the performance counter, which tell two new files of one process apart.
std::uint32_t counterStamp() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return static_cast<std::uint32_t>(counter.QuadPart);
}

bool lockMark(HANDLE file) {
  OVERLAPPED mark{};
  mark.OffsetHigh = kMarkOffsetHigh;
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &mark) != 0;
}

// Marks a new file as a live run's and answers whether it is still there: a run on another
// machine that sweeps what ended runs left may have taken it for one and removed it in the
// moment before the mark. A file system that keeps no such locks marks nothing, and there the
// open handle alone tells.
bool markAsLive(HANDLE file) {
  if (!lockMark(file) && GetLastError() == ERROR_LOCK_VIOLATION) return false;
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info)) return true;
  return info.NumberOfLinks > 0 && !info.DeletePending;
}

// Renames the open file to the path in one step, replacing what is there; 0 or the error.
DWORD renameOver(HANDLE file, const std::wstring& path) {
  const std::size_t bytes = path.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(RenameInformation) + bytes);
  RenameInformation information{
      kRenameReplaceIfExists | kRenamePosixSemantics, nullptr, static_cast<DWORD>(bytes), {0}};
  std::memcpy(buffer.data(), &information, sizeof information);
  std::memcpy(buffer.data() + offsetof(RenameInformation, fileName), path.c_str(), bytes);
  if (SetFileInformationByHandle(file, kFileRenameInfoEx, buffer.data(), static_cast<DWORD>(buffer.size()))) return 0;
  return GetLastError();
}

// Whether a rename failed because the system or the file system offers no rename of that kind.
bool renameUnsupported(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Marks the open file for deletion when its last handle closes; answers whether it could.
bool deleteThrough(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Makes the open file hold exactly the bytes and flushes it; 0 or the error.
DWORD rewrite(HANDLE file, const std::string& bytes) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return GetLastError();
  std::string_view rest = bytes;
  while (!rest.empty()) {
    DWORD taken = 0;
    DWORD part = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1U << 30));
    if (!WriteFile(file, rest.data(), part, &taken, nullptr)) return GetLastError();
    if (taken == 0) return ERROR_DISK_FULL;
    rest.remove_prefix(taken);
  }
  if (!SetEndOfFile(file) || !FlushFileBuffers(file)) return GetLastError();
  return 0;
}

// Reads n bytes of the file from its start; answers whether all were read.
bool readStart(HANDLE file, std::string& bytes, std::uint64_t n) {
  bytes.assign(static_cast<std::size_t>(n), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(got);
    DWORD part = 0;
    DWORD asked = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1U << 30));
    if (!ReadFile(file, bytes.data() + got, asked, &part, &at) || part == 0) return false;
    got += part;
  }
  return true;
}

}  // namespace

WindowsReplacement::WindowsReplacement(WidePath target)
    : target_(std::move(target)), directoryPath_(parentOf(target_.full)) {
  path_ = target_.shown;
  targetName_ = narrow(leafOf(target_.full));
  checkTarget();
  directory_.record(identityOfPath(directoryPath_, FILE_FLAG_BACKUP_SEMANTICS), shownParentOf(target_.shown));
  if (identity_ == FileIdentity{}) {
    identity_ = directory_.identity();
    identity_.newName = withCapitals(targetName_);
  }
  createNewFile();
}

WindowsReplacement::~WindowsReplacement() { discard(); }

std::wstring WindowsReplacement::beside(std::string_view name) const { return entryOf(directoryPath_, widen(name)); }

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
  Handle probe(CreateFileW(target_.full.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  // Gone meanwhile, for a moment, in another run's ReplaceFileW: the commit decides what is there.
  if (!probe.valid() && GetLastError() == ERROR_FILE_NOT_FOUND) return;
  if (!probe.valid()) throwRefusal(target_.full);
  if (GetFileType(probe.get()) != FILE_TYPE_DISK) throwFault(FaultKind::notRegularFile, ERROR_INVALID_NAME);
  identity_ = identityOfHandle(probe.get());
}

void WindowsReplacement::createNewFile() {
  for (unsigned attempt = 0;; ++attempt) {
    std::wstring path = beside(temporaryName(targetName_, GetCurrentProcessId(), counterStamp(), attempt));
    auto held = holdInterrupts();
    registerTemporary(path);
    // Shared with everyone, so that the commit's own renames and an interruption's removal can
    // reach it by its name, while a sweep's open without sharing is refused as long as it is
    // open; without access for deletion, which would keep out a reader that does not share it
    // once the file is the bulletin.
    file_.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file_.valid() && markAsLive(file_.get())) {
      newPath_ = path;
      return;
    }
    DWORD error = file_.valid() ? ERROR_ALREADY_EXISTS : GetLastError();
    file_.reset();
    forgetTemporary(path);
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == kMostAttempts) {
      throw openRefusal(error, path);
    }
  }
}

Handle WindowsReplacement::accessModel() const {
  Handle target(CreateFileW(target_.full.c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  if (target.valid()) return target;
  return Handle(CreateFileW(newPath_.c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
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
    flushed_ = false;
  }
}

std::uint64_t WindowsReplacement::size() { return written_; }

void WindowsReplacement::flush() {
  if (flushed_ || !file_.valid()) return;
  if (!FlushFileBuffers(file_.get())) throwTransferFault();
  flushed_ = true;
}

std::wstring WindowsReplacement::freeBackupPath(unsigned& attempt) const {
  const std::string newName = narrow(leafOf(newPath_));
  std::wstring path;
  do {
    path = beside(backupName(newName, attempt++));
  } while (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES && attempt < kMostAttempts);
  return path;
}

FileFault WindowsReplacement::targetRefusal(DWORD error) const {
  if (error == ERROR_ACCESS_DENIED || error == ERROR_DELETE_PENDING) {
    // Refused for deletion: held without sharing it, or being deleted while another program
    // (a scanner, an indexer) still has it open; both pass, unlike a refusal of this account.
    Handle probe(CreateFileW(target_.full.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD found = probe.valid() ? error : GetLastError();
    if (found == ERROR_SHARING_VIOLATION) return openRefusal(found, target_.full);
    if (found == ERROR_DELETE_PENDING || error == ERROR_DELETE_PENDING) {
      return systemFault(FaultKind::lockConflict, ERROR_DELETE_PENDING);
    }
    if (found == ERROR_ACCESS_DENIED) {
      Handle attributes(
          CreateFileW(target_.full.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
      if (!attributes.valid() && GetLastError() == ERROR_ACCESS_DENIED) {
        return systemFault(FaultKind::lockConflict, ERROR_DELETE_PENDING);
      }
    }
  }
  return openRefusal(error, target_.full);
}

bool WindowsReplacement::keepBackup() {
  method_ = Method::none;
  backupPath_.clear();
  inPlace_.reset();
  previous_.clear();
  Handle probe(CreateFileW(target_.full.c_str(), DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, nullptr,
                           OPEN_EXISTING, 0, nullptr));
  if (probe.valid()) {
    step_ = Step::rename;
    unsigned attempt = 0;
    backupPath_ = freeBackupPath(attempt);
    if (DWORD error = takeAccessList(newPath_, probe.get())) {
      noteShortfall("the new bulletin could not be given the access list of the one it replaces: " +
                    systemMessage(error));
    }
    return true;
  }
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) {
    step_ = Step::create;
    return true;
  }
  if (error != ERROR_SHARING_VIOLATION) throw targetRefusal(error);
  // A reader holds it without sharing deletion: it is written where it stands, where the reader
  // shares writing.
  Handle writer(CreateFileW(target_.full.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr));
  if (!writer.valid()) throwRefusal(target_.full);
  if (GetFileType(writer.get()) != FILE_TYPE_DISK) throwFault(FaultKind::notRegularFile, ERROR_INVALID_NAME);
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(writer.get(), &length)) throwTransferFault();
  if (static_cast<std::uint64_t>(length.QuadPart) > kLargestKeptContents ||
      !readStart(writer.get(), previous_, static_cast<std::uint64_t>(length.QuadPart))) {
    throwFault(FaultKind::accessRefused, ERROR_FILE_TOO_LARGE);
  }
  inPlace_ = std::move(writer);
  step_ = Step::inPlace;
  return false;
}

void WindowsReplacement::replace() {
  flush();
  switch (step_) {
    case Step::create:
      if (!MoveFileExW(newPath_.c_str(), target_.full.c_str(), MOVEFILE_WRITE_THROUGH)) {
        throw targetRefusal(GetLastError());
      }
      method_ = Method::move;
      applied_ = true;
      forgetTemporary(newPath_);
      return;
    case Step::inPlace: rewriteInPlace(); return;
    case Step::rename: renameInto(); return;
  }
}

void WindowsReplacement::rewriteInPlace() {
  std::string contents;
  if (!readStart(file_.get(), contents, written_)) throwTransferFault();
  applied_ = true;
  if (DWORD error = rewrite(inPlace_.get(), contents)) throwFault(transferFault(error), error);
}

bool WindowsReplacement::moveOver() const {
  // A reader that opens the bulletin for a moment at a time (board software that shows it, a
  // scanner) keeps the rename out only while it has it open: it is tried again for some
  // milliseconds before the two renames of ReplaceFileW.
  for (unsigned attempt = 0;; ++attempt) {
    if (MoveFileExW(newPath_.c_str(), target_.full.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    if (GetLastError() != ERROR_ACCESS_DENIED || attempt == kMostMoveAttempts) return false;
    Sleep(1);
  }
}

void WindowsReplacement::renameInto() {
  if (CreateHardLinkW(backupPath_.c_str(), target_.full.c_str(), nullptr)) {
    Handle renamed(CreateFileW(newPath_.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD error = renamed.valid() ? renameOver(renamed.get(), target_.full) : GetLastError();
    if (error == 0) {
      method_ = Method::posixRename;
    } else if (renameUnsupported(error) && moveOver()) {
      method_ = Method::move;
    } else {
      if (renameUnsupported(error)) error = GetLastError();
      DeleteFileW(backupPath_.c_str());
      // A target open elsewhere (sharing deletion) is replaced by ReplaceFileW below.
      if (error != ERROR_ACCESS_DENIED) throw targetRefusal(error);
      unsigned attempt = 1;
      backupPath_ = freeBackupPath(attempt);
    }
  }
  if (method_ == Method::none) {
    // Closed first, lest its open keep ReplaceFileW from the file; marked again should the commit
    // be undone.
    file_.reset();
    if (!ReplaceFileW(target_.full.c_str(), newPath_.c_str(), backupPath_.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                      nullptr, nullptr)) {
      DWORD error = GetLastError();
      // The old file went to the backup name, but the new one could not take the target's.
      if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        method_ = Method::oldMovedAway;
        applied_ = true;
      }
      // The old file could not be moved away: a program holds it without sharing deletion.
      if (error == ERROR_UNABLE_TO_REMOVE_REPLACED) throw systemFault(FaultKind::lockConflict, error);
      throw targetRefusal(error);
    }
    method_ = Method::replaceFile;
  }
  applied_ = true;
  forgetTemporary(newPath_);
}

bool WindowsReplacement::putBackOldFile() noexcept {
  const wchar_t* target = target_.full.c_str();
  switch (method_) {
    case Method::posixRename: {
      // Both in one step each: the new file gets its name back as a second link, and the old one
      // takes the target's name.
      if (!CreateHardLinkW(newPath_.c_str(), target, nullptr)) return false;
      Handle old(CreateFileW(backupPath_.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
      if (old.valid() && renameOver(old.get(), target_.full) == 0) return true;
      DeleteFileW(newPath_.c_str());
      return false;
    }
    case Method::move:
    case Method::replaceFile:
      if (!MoveFileExW(target, newPath_.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
      if (backupPath_.empty() || step_ == Step::create) return true;
      [[fallthrough]];
    case Method::oldMovedAway: return MoveFileExW(backupPath_.c_str(), target, MOVEFILE_WRITE_THROUGH) != 0;
    case Method::none: break;
  }
  return false;
}

bool WindowsReplacement::restoreBackup() noexcept {
  if (!applied_) return true;
  bool restored = step_ == Step::inPlace ? rewrite(inPlace_.get(), previous_) == 0 : putBackOldFile();
  if (!restored) return false;
  applied_ = false;
  method_ = Method::none;
  backupPath_.clear();
  if (step_ == Step::inPlace) return true;
  if (!file_.valid()) {
    file_.reset(CreateFileW(newPath_.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file_.valid()) markAsLive(file_.get());
  }
  try {
    registerTemporary(newPath_);
  } catch (...) {
    // Out of memory: an interruption now would leave the new file for a later run to remove.
  }
  return true;
}

std::string WindowsReplacement::backupPath() {
  if (step_ == Step::inPlace || backupPath_.empty()) return {};
  return narrow(backupPath_);
}

void WindowsReplacement::deleteNewFile() noexcept {
  if (newPath_.empty()) return;
  // Removed by its name while this run still holds it open, sharing deletion, as it is made.
  if (!DeleteFileW(newPath_.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    noteLeftBehind(narrow(newPath_), systemMessage(GetLastError()));
  }
  file_.reset();
  forgetTemporary(newPath_);
}

void WindowsReplacement::dropBackup() noexcept {
  if (step_ == Step::inPlace) {
    deleteNewFile();
  } else if (!backupPath_.empty() && !DeleteFileW(backupPath_.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    noteLeftBehind(narrow(backupPath_), systemMessage(GetLastError()));
  }
  file_.reset();
  inPlace_.reset();
  settled_ = true;
}

void WindowsReplacement::discard() noexcept {
  if (settled_) return;
  settled_ = true;
  if (!applied_) deleteNewFile();
  file_.reset();
  inPlace_.reset();
}

void WindowsReplacement::removeIfAbandoned(std::string_view name, TemporaryOwner owner) noexcept {
  try {
    const std::wstring path = beside(name);
    if (sameIgnoringCase(std::wstring_view(path), std::wstring_view(newPath_))) return;
    if (owner.backup) {
      DeleteFileW(path.c_str());
      return;
    }
    // Refused while any run has it open, on this machine or, through a share, on another.
    Handle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK) return;
    // Marked by a live run whose open the system here does not see.
    if (!lockMark(file.get()) && GetLastError() == ERROR_LOCK_VIOLATION) return;
    deleteThrough(file.get());
  } catch (...) {
    // Out of memory: the left-over temporary waits for a later run.
  }
}

LockAttempt WindowsReplacementDirectory::tryLock() {
  if (!lock_.valid()) lock_ = openLockFile(replacement_.directoryPath(), path(), replacement_.accessModel().get());
  LockAttempt attempt = tryCommitLock(lock_.get(), path());
  owned_ = attempt.outcome == LockAttempt::Outcome::taken;
  return attempt;
}

void WindowsReplacementDirectory::unlock() noexcept {
  if (owned_) releaseCommitLock(lock_.get());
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
    Listing listing{FindFirstFileW(entryOf(replacement_.directoryPath(), L"*").c_str(), &entry)};
    if (listing.handle == INVALID_HANDLE_VALUE) return;
    do {
      visit(narrow(entry.cFileName));
    } while (FindNextFileW(listing.handle, &entry));
  } catch (...) {
    // Out of memory: the left-over temporaries wait for a later run.
  }
}

}  // namespace quillmar
