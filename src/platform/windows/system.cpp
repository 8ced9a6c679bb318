// SPDX-License-Identifier: ISC
// system.cpp -- sorts the system's error codes into the kinds of fault, in the system's words
#include "platform/windows/system.h"

#include "platform/windows/holders.h"

namespace quillmar {

namespace {

// The kinds that a refusal has whatever the operation was.
bool commonFault(DWORD error, FaultKind& kind) {
  // Codes whose meaning depends on the operation, such as a full disk, are left out: the answer is
  // then false, kind is untouched and the caller sorts them itself.
  switch (error) {
    case ERROR_FILE_NOT_FOUND: kind = FaultKind::missingFile; return true;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY: kind = FaultKind::missingDirectory; return true;
    // In all of these the file is in use elsewhere; openRefusal() looks for a holder for this kind
    // alone.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    // Being deleted while another program (a scanner, an indexer) still has it open, briefly.
    case ERROR_DELETE_PENDING: kind = FaultKind::lockConflict; return true;
    case ERROR_WRITE_PROTECT: kind = FaultKind::writeProtected; return true;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD: kind = FaultKind::accessRefused; return true;
    case ERROR_TOO_MANY_OPEN_FILES: kind = FaultKind::noHandleLeft; return true;
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE: kind = FaultKind::driveNotReady; return true;
    case ERROR_UNRECOGNIZED_MEDIA: kind = FaultKind::unrecognisedMedium; return true;
    case ERROR_DEV_NOT_EXIST: kind = FaultKind::notRegularFile; return true;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: kind = FaultKind::outOfMemory; return true;
    case ERROR_WRITE_FAULT: kind = FaultKind::deviceFault; return true;
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE: kind = FaultKind::ioError; return true;
    default: return false;
  }
}

}  // namespace

// For opening and creating. A full disk means here that no entry could be made, where
// transferFault() calls the same code diskFull; an unknown code stays other.
FaultKind openFault(DWORD error) {
  FaultKind kind = FaultKind::other;
  if (commonFault(error, kind)) return kind;
  switch (error) {
    // A create that finds no room: the directory or the medium can take no further entry.
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_CANNOT_MAKE: return FaultKind::directoryFull;
    default: return FaultKind::other;
  }
}

// For work on a file already open, where an unknown code counts as an I/O error rather than as
// other.
FaultKind transferFault(DWORD error) {
  FaultKind kind = FaultKind::other;
  if (commonFault(error, kind)) return kind;
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return FaultKind::diskFull;
    case ERROR_NEGATIVE_SEEK: return FaultKind::positionRefused;
    default: return FaultKind::ioError;
  }
}

std::string systemMessage(DWORD error) {
  char* text = nullptr;
  // The system allocates the text, which LocalFree must release; on failure text stays null and
  // the message empty. Inserts are ignored because no arguments are passed for them.
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message(text != nullptr ? text : "", text != nullptr ? length : 0);
  if (text != nullptr) LocalFree(text);
  // The line end and full stop go so that more can follow on the same line: "Access is denied."
  // with code 5 becomes "Access is denied (Windows error 5)".
  while (!message.empty() &&
         (message.back() == '\r' || message.back() == '\n' || message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "failed";
  return message + " (Windows error " + std::to_string(error) + ")";
}

// A holder of 0 means that no process is known, and the reason then ends with the system's
// message. Otherwise it goes on as in ", held by process 4120 (name)", without the brackets if the
// name is empty.
FileFault systemFault(FaultKind kind, DWORD error, long holder, const std::string& holderName) {
  std::string reason = systemMessage(error);
  if (holder != 0) {
    reason += ", held by process " + std::to_string(holder);
    if (!holderName.empty()) reason += " (" + holderName + ")";
  }
  return FileFault(kind, static_cast<int>(error), holder, reason);
}

void throwFault(FaultKind kind, DWORD error) { throw systemFault(kind, error); }

// Call it straight after the call that failed: any system call in between may replace the thread's
// last error.
void throwOpenFault() {
  DWORD error = GetLastError();
  throwFault(openFault(error), error);
}

void throwTransferFault() {
  DWORD error = GetLastError();
  throwFault(transferFault(error), error);
}

// The error comes in as a value, so the calls made to find the holder cannot disturb it.
FileFault openRefusal(DWORD error, const std::wstring& path) {
  FaultKind kind = openFault(error);
  if (kind != FaultKind::lockConflict) return systemFault(kind, error);
  std::string name;
  long holder = fileHolder(path, name);
  return systemFault(kind, error, holder, name);
}

FileIdentity identityOfHandle(HANDLE handle, std::string newName) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) throwTransferFault();
  // Joins the two 32-bit halves: high 1 and low 2 give 0x100000002. The cast must come before the
  // shift, since a 32-bit value cannot be shifted by 32. With the volume's serial number, the
  // index is the same through every hard link to the file.
  std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return FileIdentity{info.dwVolumeSerialNumber, {index, 0}, std::move(newName)};
}

}  // namespace quillmar
