// SPDX-License-Identifier: ISC
// system_test.cpp -- the system's error codes sorted into kinds of fault, and their words
#include "platform/windows/system.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

// One code may mean different things at an open and during a transfer, so each row gives the
// expected kind for both.
TEST(FaultKindTest, SortsTheSystemsErrorCodes) {
  struct Case {
    DWORD error;
    FaultKind open;
    FaultKind transfer;
  };
  // The two columns differ for a full disk, which is directoryFull at an open and diskFull in a
  // transfer, and for ERROR_INVALID_NAME, which is other at an open and ioError in a transfer.
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, FaultKind::missingFile, FaultKind::missingFile},
      {ERROR_PATH_NOT_FOUND, FaultKind::missingDirectory, FaultKind::missingDirectory},
      {ERROR_BAD_NETPATH, FaultKind::missingDirectory, FaultKind::missingDirectory},
      {ERROR_SHARING_VIOLATION, FaultKind::lockConflict, FaultKind::lockConflict},
      {ERROR_LOCK_VIOLATION, FaultKind::lockConflict, FaultKind::lockConflict},
      {ERROR_USER_MAPPED_FILE, FaultKind::lockConflict, FaultKind::lockConflict},
      {ERROR_DELETE_PENDING, FaultKind::lockConflict, FaultKind::lockConflict},
      {ERROR_ACCESS_DENIED, FaultKind::accessRefused, FaultKind::accessRefused},
      {ERROR_WRITE_PROTECT, FaultKind::writeProtected, FaultKind::writeProtected},
      {ERROR_NOT_READY, FaultKind::driveNotReady, FaultKind::driveNotReady},
      {ERROR_UNRECOGNIZED_MEDIA, FaultKind::unrecognisedMedium, FaultKind::unrecognisedMedium},
      {ERROR_TOO_MANY_OPEN_FILES, FaultKind::noHandleLeft, FaultKind::noHandleLeft},
      {ERROR_DISK_FULL, FaultKind::directoryFull, FaultKind::diskFull},
      {ERROR_HANDLE_DISK_FULL, FaultKind::directoryFull, FaultKind::diskFull},
      {ERROR_WRITE_FAULT, FaultKind::deviceFault, FaultKind::deviceFault},
      {ERROR_CRC, FaultKind::ioError, FaultKind::ioError},
      {ERROR_INVALID_NAME, FaultKind::other, FaultKind::ioError},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(openFault(one.error), one.open) << one.error;
    EXPECT_EQ(transferFault(one.error), one.transfer) << one.error;
  }
}

TEST(SystemMessageTest, IsTheSystemsWordsAndTheCodeWithoutALineEnd) {
  std::string message = systemMessage(ERROR_SHARING_VIOLATION);
  const std::string code = " (Windows error 32)";
  // This must stop the test when it fails: a shorter message would make the size subtractions
  // below wrap around.
  ASSERT_GT(message.size(), code.size() + 1);
  EXPECT_EQ(message.substr(message.size() - code.size()), code);
  // This is the last character of the system's text, just before the appended code. Windows ends
  // its texts with a full stop and a line end, which must have been cut off.
  char last = message[message.size() - code.size() - 1];
  EXPECT_NE(last, '.');
  EXPECT_NE(last, '\n');
  // The system has no text for this code, so the message starts with the word "failed" instead.
  EXPECT_EQ(systemMessage(0xE0001234).substr(0, 6), "failed");
}

TEST(SystemFaultTest, NamesTheHolderOfALockConflict) {
  FileFault fault = systemFault(FaultKind::lockConflict, ERROR_SHARING_VIOLATION, 1234, "board.exe");
  EXPECT_EQ(fault.error, 32);
  EXPECT_EQ(fault.holder, 1234);
  // The holder is appended after the system's words and code, with the process number first and
  // its name in brackets.
  EXPECT_EQ(fault.reason, systemMessage(ERROR_SHARING_VIOLATION) + ", held by process 1234 (board.exe)");
}

}  // namespace
}  // namespace quillmar
