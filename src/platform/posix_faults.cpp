// SPDX-License-Identifier: ISC
#include "platform/posix_faults.h"

#include <cerrno>
#include <utility>

namespace quillmar {

// Sorts the errno of a failed call into a fault kind, with one table per sort of operation because
// the same number can mean different things: ENOSPC gives directoryFull here but diskFull from
// transferFault. Unlisted numbers fall to a default, and throwFault carries the kind together with
// the raw number.
FaultKind openFault(int error) {
  switch (error) {
    case ENOENT: return FaultKind::missingFile;
    case ENOTDIR: return FaultKind::missingDirectory;
    case EACCES:
    case EPERM: return FaultKind::accessRefused;
    case EROFS: return FaultKind::writeProtected;
    case EISDIR: return FaultKind::isDirectory;
    case ENXIO:
    case ENODEV: return FaultKind::notRegularFile;
    case EMFILE:
    case ENFILE: return FaultKind::noHandleLeft;
    case ENOSPC:
    case EDQUOT: return FaultKind::directoryFull;
    case ETXTBSY:
    case EAGAIN: return FaultKind::lockConflict;
    case ENOMEM: return FaultKind::outOfMemory;
    case EIO: return FaultKind::ioError;
    default: return FaultKind::other;
  }
}

FaultKind transferFault(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FaultKind::diskFull;
    case EIO: return FaultKind::ioError;
    case EAGAIN: return FaultKind::lockConflict;
    case EROFS: return FaultKind::writeProtected;
    case ENOMEM: return FaultKind::outOfMemory;
    default: return FaultKind::other;
  }
}

// Unlike in the other tables, an unlisted number means accessRefused, so EPERM from a refused
// change of owner needs no case.
FaultKind attributeFault(int error) {
  switch (error) {
    case EIO: return FaultKind::ioError;
    case EROFS: return FaultKind::writeProtected;
    case ENOMEM: return FaultKind::outOfMemory;
    default: return FaultKind::accessRefused;
  }
}

// The 0 stands where a lock conflict carries its holder's process id. The path is left empty;
// openForReading and openReplacement fill it in as the fault passes through them.
void throwFault(FaultKind kind, int error, std::string reason) { throw FileFault{kind, error, 0, std::move(reason)}; }

}  // namespace quillmar
