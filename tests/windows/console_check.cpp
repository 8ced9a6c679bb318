// SPDX-License-Identifier: ISC
// console_check.cpp -- runs quillmar.exe in this program's console window and reads the window back
//
//   console_check REPORT QUILLMAR-EXE SAMPLE-DIRECTORY
//
// Meant to run in a console of its own (under Wine: xvfb-run -a wineconsole). Two runs share
// the console: one without an argument, with the cursor on the bottom row, and the sample board.
// After each the window's 25 rows, the cursor and its visibility are compared with what they
// must be; REPORT receives every difference, and the exit status is 0 when there was none.
#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

BOOL WINAPI outlastInterruption(DWORD /*event*/) { return TRUE; }

HANDLE console() { return GetStdHandle(STD_OUTPUT_HANDLE); }

std::string rowText(int row) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(console(), &info);
  std::wstring cells(80, L' ');
  DWORD read = 0;
  COORD at{info.srWindow.Left, static_cast<SHORT>(info.srWindow.Top + row - 1)};
  ReadConsoleOutputCharacterW(console(), cells.data(), 80, at, &read);
  std::string text(cells.begin(), cells.end());
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void writeAt(int row, const std::wstring& text) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(console(), &info);
  DWORD done = 0;
  COORD at{info.srWindow.Left, static_cast<SHORT>(info.srWindow.Top + row - 1)};
  WriteConsoleOutputCharacterW(console(), text.data(), static_cast<DWORD>(text.size()), at, &done);
}

// Blanks every row in white on blue, so that the cells the run writes show their own colours.
void clearWindow() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(console(), &info);
  DWORD done = 0;
  for (int row = 1; row <= 25; ++row) {
    writeAt(row, std::wstring(80, L' '));
    COORD at{info.srWindow.Left, static_cast<SHORT>(info.srWindow.Top + row - 1)};
    FillConsoleOutputAttribute(console(), 0x1F, 80, at, &done);
  }
}

// The window's rows one after the other, each of its 80 cells, so that a line the console wrapped
// reads as it was written.
std::string windowText() {
  std::string text;
  for (int row = 1; row <= 25; ++row) {
    std::string shown = rowText(row);
    text += shown + std::string(80 - shown.size(), ' ');
  }
  return text;
}

WORD attributeAt(int row) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(console(), &info);
  WORD attribute = 0;
  DWORD read = 0;
  COORD at{info.srWindow.Left, static_cast<SHORT>(info.srWindow.Top + row - 1)};
  ReadConsoleOutputAttribute(console(), &attribute, 1, at, &read);
  return attribute;
}

void placeCursor(int row, int column) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(console(), &info);
  SetConsoleCursorPosition(console(), COORD{static_cast<SHORT>(info.srWindow.Left + column - 1),
                                            static_cast<SHORT>(info.srWindow.Top + row - 1)});
}

// Runs the program in this console; with an interruption after the seconds given, Ctrl-C is
// pressed then (this program ignores it).
DWORD run(const std::wstring& program, const std::wstring& arguments, const std::wstring& directory,
          DWORD interruptAfter = 0) {
  std::wstring line = L"\"" + program + L"\"" + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, directory.c_str(), &startup,
                      &process)) {
    return 255;
  }
  if (interruptAfter != 0 && WaitForSingleObject(process.hProcess, interruptAfter * 1000) == WAIT_TIMEOUT) {
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return status;
}

// Compares the window with the rows expected (every row not named is blank), the cursor
// (at column 1 of the row given) and its visibility.
void expectWindow(std::ofstream& report, const char* when, const std::vector<std::pair<int, std::string>>& rows,
                  int cursorRow, int& differences) {
  for (int row = 1; row <= 25; ++row) {
    std::string expected;
    for (const auto& [number, text] : rows) {
      if (number == row) expected = text;
    }
    std::string shown = rowText(row);
    if (shown != expected) {
      report << when << ": row " << row << " shows \"" << shown << "\", not \"" << expected << "\"\n";
      ++differences;
    }
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(console(), &info);
  int row = info.dwCursorPosition.Y - info.srWindow.Top + 1;
  int column = info.dwCursorPosition.X - info.srWindow.Left + 1;
  if (row != cursorRow || column != 1) {
    report << when << ": the cursor stands at row " << row << ", column " << column << "\n";
    ++differences;
  }
  if (attributeAt(23) != 0x07) {
    report << when << ": row 23 is not light grey on black but " << attributeAt(23) << "\n";
    ++differences;
  }
  CONSOLE_CURSOR_INFO cursor{};
  GetConsoleCursorInfo(console(), &cursor);
  if (!cursor.bVisible) {
    report << when << ": the cursor was not given back\n";
    ++differences;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  std::ofstream report(argv[1]);
  int differences = 0;

  clearWindow();
  writeAt(3, L"ROW THREE");
  writeAt(25, L"ROW TWENTY-FIVE");
  placeCursor(25, 1);
  DWORD status = run(argv[2], L"", argv[3]);
  if (status != 1) report << "no argument: exit status " << status << "\n", ++differences;
  // Two scrolls (the bottom row counts as the one above it, then the line end), the message
  // on row 23; the diagnostic follows once the console is given back, on a row of its own.
  expectWindow(report, "no argument",
               {{1, "ROW THREE"},
                {23, "Missing config filename"},
                {24, "quillmar: missing config filename (command line \"\"); usage: quillmar CONFIG-FILE"},
                {25, "ROW TWENTY-FIVE"}},
               25, differences);

  status = run(argv[2], L" examples\\sample.cfg", argv[3]);
  if (status != 0) report << "sample board: exit status " << status << "\n", ++differences;
  expectWindow(report, "sample board",
               {{21, "QUILLMAR Working..."}, {22, "Done."}, {23, "Compliments of Glenmorrow - (555)555-0123"}}, 24,
               differences);

  // Ctrl-C while the run pauses over a ".bbs" held without sharing writing (which a node that
  // shares it would not be): the ".clr" file's replacement is removed,
  // the console given back, the diagnostic held back while the console was drawn is written
  // (who holds the file, for the sysop), and the status is that of a console program ended by
  // Ctrl-C.
  // A handler of its own, not the ignoring flag, which the child would inherit.
  SetConsoleCtrlHandler(outlastInterruption, TRUE);
  std::wstring plain = std::wstring(argv[3]) + L"\\build\\LASTTEN.bbs";
  HANDLE node =
      CreateFileW(plain.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  status = run(argv[2], L" examples\\sample.cfg", argv[3], 4);
  CloseHandle(node);
  if (status != 0xC000013AU) report << "Ctrl-C: exit status " << status << "\n", ++differences;
  const std::string shown = windowText();
  if (shown.find("quillmar: ") == std::string::npos ||
      shown.find("LASTTEN.bbs: cannot replace: ") == std::string::npos ||
      shown.find("(error 70), retry 1 of 3 in 10 seconds") == std::string::npos) {
    report << "Ctrl-C: the held diagnostic is not in the window:\n" << shown << "\n", ++differences;
  }
  std::wstring pattern = std::wstring(argv[3]) + L"\\build\\*";
  WIN32_FIND_DATAW entry{};
  HANDLE listing = FindFirstFileW(pattern.c_str(), &entry);
  int entries = 0;
  do {
    std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    ++entries;
    if (name != L"LASTTEN.clr" && name != L"LASTTEN.bbs" && name != L".quillmar.lock") {
      report << "Ctrl-C left a file behind\n", ++differences;
    }
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
  if (entries != 3) report << "Ctrl-C: " << entries << " files in build\\\n", ++differences;
  CONSOLE_CURSOR_INFO cursor{};
  GetConsoleCursorInfo(console(), &cursor);
  if (!cursor.bVisible) report << "Ctrl-C: the cursor was not given back\n", ++differences;

  report << differences << " differences\n";
  return differences == 0 ? 0 : 1;
}
