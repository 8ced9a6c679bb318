// SPDX-License-Identifier: ISC
// disk.cpp -- opens, reads and replaces files through the Win32 calls
#include "platform/windows/disk.h"

#include <algorithm>

#include "platform/windows/path_lookup.h"
#include "platform/windows/replacement.h"

namespace quillmar {

namespace {

// Reads go through plain Win32 handles, while writes go to a Replacement that takes its target's
// place only on commit. Both kinds sit in files_, and a FileHandle is the index of an entry there,
// so the methods first look up their entry; one opened for reading has no Replacement. A commit
// starts with beginCommit, which flushes, locks the directories and holds interruptions off, and
// ends with endCommit, which lets go of both; replace and the backup calls belong between them.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Only regular files are read: a directory or a device is refused before it is opened.
void requireRegularFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  // A missing file has to pass here, since openShared may be about to create it.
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

WindowsFileReader::WindowsFileReader(Handle file, std::string path) : file_(std::move(file)) {
  identity_ = identityOfHandle(file_.get());
  path_ = std::move(path);
}

std::size_t WindowsFileReader::readAt(std::uint64_t offset, char* destination, std::size_t n) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  DWORD asked = static_cast<DWORD>(std::min<std::size_t>(n, 1U << 30));
  if (ReadFile(file_.get(), destination, asked, &got, &at)) return got;
  DWORD error = GetLastError();
  if (error == ERROR_HANDLE_EOF) return 0;
  throwFault(transferFault(error), error);
}

std::uint64_t WindowsFileReader::size() {
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(file_.get(), &length)) throwTransferFault();
  return static_cast<std::uint64_t>(length.QuadPart);
}

void WindowsFileReader::close() {
  HANDLE open = file_.release();
  if (open != INVALID_HANDLE_VALUE && !CloseHandle(open)) throwTransferFault();
}

std::unique_ptr<FileReader> WindowsFileSystem::openForReading(const std::string& path, bool createIfMissing) {
  WidePath whole = resolveWidePath(path);
  try {
    requireRegularFile(whole.full);
    return std::make_unique<WindowsFileReader>(openShared(whole.full, createIfMissing), whole.shown);
  } catch (FileFault& fault) {
    fault.path = whole.shown;
    throw;
  }
}

std::unique_ptr<Replacement> WindowsFileSystem::openReplacement(const std::string& path) {
  WidePath whole = resolveWidePath(path);
  std::string shown = whole.shown;
  try {
    return std::make_unique<WindowsReplacement>(std::move(whole));
  } catch (FileFault& fault) {
    fault.path = shown;
    throw;
  }
}

}  // namespace quillmar
