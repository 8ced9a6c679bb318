// SPDX-License-Identifier: ISC
// run_error.cpp -- the numbered failures and their message texts
#include "runtime/run_error.h"

namespace quillmar {

namespace {

// The message text of each error number; the compiler checks that every number has one.
const char* messageOf(ErrorNumber number) {
  // There is no default label, since with one the compiler could no longer report an enumerator
  // that lacks a case.
  switch (number) {
    case ErrorNumber::illegalFunctionCall: return "Illegal function call";
    case ErrorNumber::outOfMemory: return "Out of memory";
    case ErrorNumber::outOfStringSpace: return "Out of string space";
    case ErrorNumber::deviceFault: return "Device fault";
    case ErrorNumber::badFileNameOrNumber: return "Bad file name or number";
    case ErrorNumber::fileNotFound: return "File not found";
    case ErrorNumber::badFileMode: return "Bad file mode";
    case ErrorNumber::fileAlreadyOpen: return "File already open";
    case ErrorNumber::deviceIoError: return "Device I/O error";
    case ErrorNumber::diskFull: return "Disk full";
    case ErrorNumber::inputPastEnd: return "Input past end of file";
    case ErrorNumber::badRecordNumber: return "Bad record number";
    case ErrorNumber::badFileName: return "Bad file name";
    case ErrorNumber::tooManyFiles: return "Too many files";
    case ErrorNumber::deviceUnavailable: return "Device unavailable";
    case ErrorNumber::permissionDenied: return "Permission denied";
    case ErrorNumber::diskNotReady: return "Disk not ready";
    case ErrorNumber::diskMediaError: return "Disk-media error";
    case ErrorNumber::pathFileAccessError: return "Path/File access error";
    case ErrorNumber::pathNotFound: return "Path not found";
  }
  // Reached when the number matches no enumerator, as a cast from a plain int can bring about.
  return "Unprintable error";
}

}  // namespace

// The text is a string literal, so nothing is allocated here and the pointer stays valid after the
// error object is gone.
const char* RunError::what() const noexcept { return messageOf(number_); }

// The enum's underlying type is fixed as int, so the cast is defined for every int; 6, which has
// no enumerator, ends at the fallback text.
std::string errorMessage(int number) { return messageOf(static_cast<ErrorNumber>(number)); }

RunError inContext(const RunError& error, const std::string& context) {
  // The message text stands in only when there is no detail. Nested calls therefore build up from
  // the inside out: adding "B" and then "A" to "Disk full" gives "A: B: Disk full".
  std::string said = error.detail().empty() ? std::string(error.what()) : error.detail();
  return RunError(error.number(), error.channel(), context + ": " + said);
}

}  // namespace quillmar
