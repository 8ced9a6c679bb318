// SPDX-License-Identifier: ISC
// path_lookup_test.cpp -- whole paths in the long form, and device names
#include "platform/windows/path_lookup.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/file_system.h"

namespace quillmar {
namespace {

// Matching ignores case and looks at the part before the first dot, with spaces at its end left
// out, so "Nul .log" is a device. A device name standing as the extension, as in "NEWS.CON", is
// not.
TEST(NamesReservedDeviceTest, TellsTheDeviceNamesWithAnyExtension) {
  struct Case {
    const wchar_t* name;
    bool device;
  };
  const Case cases[] = {
      {L"CON", true},       {L"con.txt", true},   {L"Nul .log", true},     {L"aux", true},  {L"PRN.clr", true},
      {L"COM1", true},      {L"com9.bbs", true},  {L"LPT1", true},         {L"lpt9", true}, {L"CONIN$", true},
      {L"conout$.x", true}, {L"COM0", false},     {L"COM10", false},       {L"LPT", false}, {L"CONSOLE", false},
      {L"XCON", false},     {L"NEWS.CON", false}, {L"callers.log", false},
  };
  for (const Case& one : cases) EXPECT_EQ(namesReservedDevice(one.name), one.device) << std::wstring(one.name).size();
}

TEST(ResolveWidePathTest, GivesTheLongFormOfDrivesAndShares) {
  // The doubled separator and the slash must both be gone from the result, because Windows does
  // not normalise a path that begins with \\?\.
  WidePath drive = resolveWidePath("C:\\BBS\\\\NEWS/LASTTEN.clr");
  EXPECT_EQ(drive.full, L"\\\\?\\C:\\BBS\\NEWS\\LASTTEN.clr");
  EXPECT_EQ(drive.shown, "C:\\BBS\\NEWS\\LASTTEN.clr");
  WidePath share = resolveWidePath("\\\\board\\files\\callers.log");
  EXPECT_EQ(share.full, L"\\\\?\\UNC\\board\\files\\callers.log");
  EXPECT_EQ(share.shown, "\\\\board\\files\\callers.log");
}

TEST(ResolveWidePathTest, MakesARelativePathWholeFromTheWorkingDirectory) {
  wchar_t working[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, working);
  std::wstring expected = std::wstring(L"\\\\?\\") + working;
  // A working directory that is a drive root already ends in a backslash, and a second one would
  // spoil the comparison.
  if (expected.back() != L'\\') expected += L'\\';
  // The ".." cancels BOARD by text, and the test creates no such directory.
  EXPECT_EQ(resolveWidePath("BOARD\\..\\SAMPLE.CFG").full, expected + L"SAMPLE.CFG");
}

TEST(ResolveWidePathTest, KeepsBytesFrom0x80UpInTheName) {
  // Byte 0xE9 becomes U+0398, as in code page 437, and not the U+00E9 that Latin-1 would give.
  EXPECT_EQ(resolveWidePath("C:\\BBS\\\x82T\xE9.clr").full, L"\\\\?\\C:\\BBS\\\u00E9T\u0398.clr");
}

TEST(ResolveWidePathTest, RefusesDevicesAsDevices) {
  // A device is refused as last name, as bare name, as a directory on the way, and through the
  // device namespace with either slash.
  for (const char* path : {"C:\\BBS\\NUL.clr", "CON", "C:\\COM1\\x.log", "\\\\.\\COM1", "//./PIPE/board"}) {
    try {
      resolveWidePath(path);
      // Without this line a path that raises nothing would pass the test unnoticed.
      ADD_FAILURE() << path << " was taken";
    } catch (const FileFault& fault) {
      EXPECT_EQ(fault.kind, FaultKind::notRegularFile) << path;
    }
  }
}

// The root of a drive or share keeps its separator, which alone makes it the root directory
// rather than the volume.
TEST(ParentOfTest, KeepsTheSeparatorOfARootAndJoinsOneSeparator) {
  EXPECT_EQ(parentOf(L"\\\\?\\Q:\\NEWS.clr"), L"\\\\?\\Q:\\");
  EXPECT_EQ(parentOf(L"\\\\?\\C:\\BBS\\NEWS.clr"), L"\\\\?\\C:\\BBS");
  // For a share, server and share name together form the root.
  EXPECT_EQ(parentOf(L"\\\\?\\UNC\\board\\files\\NEWS.clr"), L"\\\\?\\UNC\\board\\files\\");
  EXPECT_EQ(parentOf(L"\\\\?\\UNC\\board\\files\\BBS\\NEWS.clr"), L"\\\\?\\UNC\\board\\files\\BBS");
  EXPECT_EQ(shownParentOf("Q:\\NEWS.clr"), "Q:\\");
  EXPECT_EQ(shownParentOf("C:\\BBS\\NEWS.clr"), "C:\\BBS");
  EXPECT_EQ(entryOf(L"\\\\?\\Q:\\", L"x"), L"\\\\?\\Q:\\x");
  EXPECT_EQ(entryOf(L"\\\\?\\C:\\BBS", L"x"), L"\\\\?\\C:\\BBS\\x");
}

}  // namespace
}  // namespace quillmar
