// SPDX-License-Identifier: ISC
// faults.cpp -- the error number and the operation's words of each refusal of the file system
#include "runtime/faults.h"

#include "runtime/channels.h"

namespace quillmar {

// Turns the fault kind of a refused file operation into an error number, and for opens also into
// the words of the diagnostic. An open is judged by kind first and by channel mode only where the
// kind has no case of its own; transfers are judged by kind alone, and writes borrow the transfer
// table for all but two kinds. The functions share no state.
ErrorNumber openErrorNumber(FaultKind kind, ChannelMode mode) {
  switch (kind) {
    case FaultKind::missingDirectory: return ErrorNumber::pathNotFound;
    case FaultKind::lockConflict:
    case FaultKind::writeProtected: return ErrorNumber::permissionDenied;
    case FaultKind::accessRefused:
    case FaultKind::isDirectory: return ErrorNumber::pathFileAccessError;
    case FaultKind::notRegularFile: return ErrorNumber::deviceUnavailable;
    case FaultKind::directoryFull: return ErrorNumber::tooManyFiles;
    case FaultKind::driveNotReady: return ErrorNumber::diskNotReady;
    case FaultKind::unrecognisedMedium: return ErrorNumber::diskMediaError;
    case FaultKind::outOfMemory: return ErrorNumber::outOfMemory;
    default: break;
  }
  // Kinds left over take their number from the mode: diskFull gives 53 for input, 67 for output
  // and 75 for byteRead.
  switch (mode) {
    case ChannelMode::input: return ErrorNumber::fileNotFound;
    case ChannelMode::output: return ErrorNumber::tooManyFiles;
    case ChannelMode::byteRead: break;
  }
  return ErrorNumber::pathFileAccessError;
}

ErrorNumber transferErrorNumber(FaultKind kind) {
  switch (kind) {
    case FaultKind::diskFull: return ErrorNumber::diskFull;
    case FaultKind::deviceFault: return ErrorNumber::deviceFault;
    case FaultKind::ioError: return ErrorNumber::deviceIoError;
    case FaultKind::lockConflict:
    case FaultKind::writeProtected: return ErrorNumber::permissionDenied;
    case FaultKind::driveNotReady: return ErrorNumber::diskNotReady;
    case FaultKind::unrecognisedMedium: return ErrorNumber::diskMediaError;
    case FaultKind::positionRefused: return ErrorNumber::badRecordNumber;
    case FaultKind::outOfMemory: return ErrorNumber::outOfMemory;
    // Even missingDirectory ends here as 75, though an open reports it as 76.
    default: return ErrorNumber::pathFileAccessError;
  }
}

ErrorNumber writeErrorNumber(FaultKind kind) {
  switch (kind) {
    // These are the only kinds the transfer table maps to 70; another one mapped so there needs a
    // case here too.
    case FaultKind::lockConflict:
    case FaultKind::writeProtected: return ErrorNumber::pathFileAccessError;
    default: return transferErrorNumber(kind);
  }
}

const char* openOperation(ChannelMode mode, FaultKind kind) {
  // Consulted for byteRead alone: directoryFull gives "cannot create", accessRefused "cannot open
  // for reading".
  bool creating = kind == FaultKind::directoryFull || kind == FaultKind::writeProtected;
  switch (mode) {
    case ChannelMode::input: break;
    case ChannelMode::byteRead: return creating ? "cannot create" : "cannot open for reading";
    case ChannelMode::output: return kind == FaultKind::missingDirectory ? "cannot create" : "cannot replace";
  }
  return "cannot open for reading";
}

}  // namespace quillmar
