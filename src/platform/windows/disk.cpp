// SPDX-License-Identifier: ISC
// disk.cpp -- opens, reads and replaces files through the Win32 calls
#include "platform/windows/disk.h"

#include <algorithm>

#include "platform/windows/path_lookup.h"

namespace quillmar {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Only regular files are read: a directory or a device is refused before it is opened.
void requireRegularFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;  // the open says why
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) throwFault(FaultKind::isDirectory, ERROR_ACCESS_DENIED);
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) throwFault(FaultKind::notRegularFile, ERROR_INVALID_NAME);
}

Handle openShared(const std::wstring& path, bool createIfMissing) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, createIfMissing ? OPEN_ALWAYS : OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) throw openRefusal(GetLastError(), path);
  if (GetFileType(file.get()) != FILE_TYPE_DISK) throwFault(FaultKind::notRegularFile, ERROR_INVALID_NAME);
  return file;
}

}  // namespace

WindowsFileSystem::OpenFile& WindowsFileSystem::fileOf(FileHandle handle) {
  return files_.at(static_cast<std::size_t>(handle));
}

FileHandle WindowsFileSystem::adopt(OpenFile file) {
  files_.push_back(std::move(file));
  return static_cast<FileHandle>(files_.size() - 1);
}

FileHandle WindowsFileSystem::openForReading(const std::string& path, bool createIfMissing) {
  WidePath whole = resolveWidePath(path);
  OpenFile open;
  open.path = whole.shown;
  try {
    requireRegularFile(whole.full);
    open.file = openShared(whole.full, createIfMissing);
    open.identity = identityOfHandle(open.file.get());
  } catch (FileFault& fault) {
    fault.path = open.path;
    throw;
  }
  return adopt(std::move(open));
}

FileHandle WindowsFileSystem::openReplacement(const std::string& path) {
  WidePath whole = resolveWidePath(path);
  OpenFile open;
  open.path = whole.shown;
  try {
    open.replacement = std::make_unique<Replacement>(std::move(whole));
  } catch (FileFault& fault) {
    fault.path = open.path;
    throw;
  }
  open.identity = open.replacement->identity();
  return adopt(std::move(open));
}

FileIdentity WindowsFileSystem::identity(FileHandle handle) { return fileOf(handle).identity; }

const std::string& WindowsFileSystem::resolvedPath(FileHandle handle) { return fileOf(handle).path; }

// A directory that refuses the new file refuses the replacement: there is no rewrite in place.
bool WindowsFileSystem::rewritesInPlace(FileHandle /*handle*/) { return false; }

std::size_t WindowsFileSystem::readAt(FileHandle handle, std::uint64_t offset, char* destination, std::size_t n) {
  OpenFile& file = fileOf(handle);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  DWORD asked = static_cast<DWORD>(std::min<std::size_t>(n, 1U << 30));
  if (ReadFile(file.file.get(), destination, asked, &got, &at)) return got;
  DWORD error = GetLastError();
  if (error == ERROR_HANDLE_EOF) return 0;
  throwFault(transferFault(error), error);
}

void WindowsFileSystem::write(FileHandle handle, const char* bytes, std::size_t n) {
  replacementOf(handle).write(bytes, n);
}

std::uint64_t WindowsFileSystem::size(FileHandle handle) {
  OpenFile& file = fileOf(handle);
  if (file.replacement) return file.replacement->size();
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(file.file.get(), &length)) throwTransferFault();
  return static_cast<std::uint64_t>(length.QuadPart);
}

void WindowsFileSystem::close(FileHandle handle) {
  OpenFile& file = fileOf(handle);
  if (file.replacement) {
    file.replacement->flush();
    return;
  }
  HANDLE open = file.file.release();
  if (open != INVALID_HANDLE_VALUE && !CloseHandle(open)) throwTransferFault();
}

void WindowsFileSystem::abandon(FileHandle handle) noexcept {
  OpenFile& file = files_[static_cast<std::size_t>(handle)];
  file.file.reset();
  if (file.replacement) file.replacement->discard();
}

Replacement& WindowsFileSystem::replacementOf(FileHandle handle) {
  OpenFile& file = fileOf(handle);
  if (!file.replacement) throwFault(FaultKind::accessRefused, ERROR_INVALID_HANDLE);
  return *file.replacement;
}

std::vector<Replacement*> WindowsFileSystem::replacementsOf(std::span<const FileHandle> handles) {
  std::vector<Replacement*> replacements;
  replacements.reserve(handles.size());
  for (FileHandle handle : handles) replacements.push_back(&replacementOf(handle));
  return replacements;
}

void WindowsFileSystem::removeStaleTemporaries(std::span<const FileHandle> replacements) noexcept {
  try {
    quillmar::removeStaleTemporaries(replacementsOf(replacements));
  } catch (...) {
    // Out of memory: the left-over temporaries wait for a later run.
  }
}

void WindowsFileSystem::beginCommit(std::span<const FileHandle> replacements) {
  std::vector<Replacement*> pending = replacementsOf(replacements);
  for (Replacement* replacement : pending) replacement->flush();
  locks_.emplace(distinctDirectories(pending));
  try {
    locks_->lockAll();
  } catch (...) {
    locks_.reset();
    throw;
  }
  interruptsHeld_.emplace(holdInterrupts());
}

void WindowsFileSystem::endCommit() noexcept {
  interruptsHeld_.reset();
  locks_.reset();
}

bool WindowsFileSystem::keepBackup(FileHandle replacement) { return replacementOf(replacement).keepBackup(); }

void WindowsFileSystem::replace(FileHandle replacement) { replacementOf(replacement).replace(); }

bool WindowsFileSystem::restoreBackup(FileHandle replacement) noexcept {
  Replacement* kept = files_[static_cast<std::size_t>(replacement)].replacement.get();
  return kept == nullptr || kept->restoreBackup();
}

std::string WindowsFileSystem::backupPath(FileHandle replacement) { return replacementOf(replacement).backupPath(); }

void WindowsFileSystem::dropBackup(FileHandle replacement) noexcept {
  if (Replacement* kept = files_[static_cast<std::size_t>(replacement)].replacement.get()) kept->dropBackup();
}

// The renames were made with the file system's own journal (ReplaceFileW) or written through
// (MoveFileExW with MOVEFILE_WRITE_THROUGH); a directory cannot be flushed by a program that is
// not an administrator, so there is nothing more to do.
void WindowsFileSystem::flushDirectories(std::span<const FileHandle> /*replacements*/) {}

std::vector<std::string> WindowsFileSystem::leftBehind() {
  std::vector<std::string> left;
  for (const OpenFile& file : files_) {
    if (file.replacement)
      left.insert(left.end(), file.replacement->leftBehind().begin(), file.replacement->leftBehind().end());
  }
  return left;
}

}  // namespace quillmar
