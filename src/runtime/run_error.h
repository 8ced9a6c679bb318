// SPDX-License-Identifier: ISC
// run_error.h -- the numbered failures and their message texts
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace quillmar {

/// The numbered kinds of failure. Every support operation raises one of these instead of returning.
enum class ErrorNumber : int {
  illegalFunctionCall = 5,
  outOfMemory = 7,
  outOfStringSpace = 14,
  deviceFault = 25,
  badFileNameOrNumber = 52,
  fileNotFound = 53,
  badFileMode = 54,
  fileAlreadyOpen = 55,
  deviceIoError = 57,
  diskFull = 61,
  inputPastEnd = 62,
  badRecordNumber = 63,
  badFileName = 64,
  tooManyFiles = 67,
  deviceUnavailable = 68,
  permissionDenied = 70,
  diskNotReady = 71,
  diskMediaError = 72,
  pathFileAccessError = 75,
  pathNotFound = 76,
};

/// The failure raised by an operation that cannot do its work. It carries the number,
/// where a channel was involved that channel's number (0 otherwise), and what failed and why
/// in words for the diagnostic line ("PATH: cannot open for reading: REASON"; empty when
/// the number says all).
class RunError : public std::exception {
 public:
  explicit RunError(ErrorNumber number, int channel = 0, std::string detail = {})
      : number_(number), channel_(channel), detail_(std::move(detail)) {}

  ErrorNumber number() const { return number_; }
  int channel() const { return channel_; }
  const std::string& detail() const { return detail_; }
  const char* what() const noexcept override;

 private:
  ErrorNumber number_;
  int channel_;
  std::string detail_;
};

/// The message text of an error number; "Unprintable error" for a number with no message.
std::string errorMessage(int number);

/// The same failure, number and channel, with where it arose put before what it says:
/// "CONTEXT: DETAIL", or "CONTEXT: MESSAGE" when it carried no detail.
RunError inContext(const RunError& error, const std::string& context);

inline int toInt(ErrorNumber number) { return static_cast<int>(number); }

}  // namespace quillmar
