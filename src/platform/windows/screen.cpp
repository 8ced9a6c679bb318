// SPDX-License-Identifier: ISC
// screen.cpp -- draws the console in the visible window, or writes its text stream
#include "platform/windows/screen.h"

#include <algorithm>

#include "platform/windows/code_page.h"
#include "platform/windows/interruptions.h"
#include "platform/windows/streams.h"

namespace quillmar {

namespace {

// Light grey on black.
constexpr WORD kTextAttributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;

}  // namespace

// Both handles are the process's own standard ones, so nothing here closes them. Whether output is
// a console is settled once, but even then text collects in stream_ until begin() has set
// drawing_.
WindowsScreen::WindowsScreen(Diagnostics& diagnostics)
    : output_(GetStdHandle(STD_OUTPUT_HANDLE)),
      input_(GetStdHandle(STD_INPUT_HANDLE)),
      console_(isConsole(output_)),
      diagnostics_(diagnostics) {}

// Text still collected goes out here at the latest; a failed write is reported through
// diagnostics_, which must therefore outlive the screen.
WindowsScreen::~WindowsScreen() { flush(); }

bool WindowsScreen::readWindow(HANDLE output, Window& window) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(output, &info)) return false;
  window.left = info.srWindow.Left;
  window.top = info.srWindow.Top;
  // The window's edges are inclusive, hence the added one: top 100 and bottom 124 make 25 rows. At
  // least two rows are kept so that scrollUp() has one above the bottom row.
  window.size.rows = std::max(info.srWindow.Bottom - info.srWindow.Top + 1, 2);
  window.size.columns = std::max(info.srWindow.Right - info.srWindow.Left + 1, 1);
  return true;
}

// Turns a position counted from 1 within the window into a buffer cell counted from 0: with the
// window at left 0, top 100, row 3 and column 5 become X 4, Y 102. Positions outside the window
// land on its nearest edge.
COORD WindowsScreen::cell(ScreenPosition position) const {
  int column = std::clamp(position.column, 1, window_.size.columns);
  int row = std::clamp(position.row, 1, window_.size.rows);
  return COORD{static_cast<SHORT>(window_.left + column - 1), static_cast<SHORT>(window_.top + row - 1)};
}

bool WindowsScreen::isTerminal() { return console_; }

bool WindowsScreen::inputIsTerminal() { return isConsole(input_); }

ScreenSize WindowsScreen::size() { return drawing_ ? window_.size : ScreenSize{}; }

void WindowsScreen::begin() {
  // A second call must stop here, or the hidden cursor would be saved as the shape to give back.
  if (!console_ || drawing_ || !readWindow(output_, window_)) return;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(output_, &info);
  savedAttributes_ = info.wAttributes;
  GetConsoleCursorInfo(output_, &savedCursor_);
  // Registered before the cursor and colours change, so that the values to give back are already
  // on record if the run is interrupted in between.
  registerConsole(output_, savedCursor_, savedAttributes_);
  CONSOLE_CURSOR_INFO hidden = savedCursor_;
  hidden.bVisible = FALSE;
  SetConsoleCursorInfo(output_, &hidden);
  SetConsoleTextAttribute(output_, kTextAttributes);
  drawing_ = true;
}

bool WindowsScreen::displayChanged() {
  if (!drawing_) return false;
  Window now;
  if (!readWindow(output_, now)) return false;
  bool changed = now.size.rows != window_.size.rows || now.size.columns != window_.size.columns ||
                 now.top != window_.top || now.left != window_.left;
  // The new window becomes the one drawn in, so one change is answered once; a window merely
  // scrolled over the buffer counts too.
  window_ = now;
  return changed;
}

std::optional<ScreenPosition> WindowsScreen::cursor() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!console_ || !GetConsoleScreenBufferInfo(output_, &info)) return std::nullopt;
  return ScreenPosition{info.dwCursorPosition.Y - info.srWindow.Top + 1,
                        info.dwCursorPosition.X - info.srWindow.Left + 1};
}

void WindowsScreen::clear() {
  if (!drawing_) return;
  DWORD done = 0;
  // Filled row by row because the buffer may be wider than the window, and one long fill would run
  // into cells beside it.
  for (int row = 1; row <= window_.size.rows; ++row) {
    COORD start = cell(ScreenPosition{row, 1});
    auto width = static_cast<DWORD>(window_.size.columns);
    FillConsoleOutputCharacterW(output_, L' ', width, start, &done);
    FillConsoleOutputAttribute(output_, kTextAttributes, width, start, &done);
  }
  place(ScreenPosition{1, 1});
}

void WindowsScreen::place(ScreenPosition position) {
  if (!drawing_) return;
  at_ = position;
  SetConsoleCursorPosition(output_, cell(position));
}

void WindowsScreen::put(std::string_view bytes) {
  if (!drawing_) {
    stream_.append(bytes);
    return;
  }
  std::wstring shown = widen(bytes);
  DWORD done = 0;
  COORD start = cell(at_);
  WriteConsoleOutputCharacterW(output_, shown.data(), static_cast<DWORD>(shown.size()), start, &done);
  FillConsoleOutputAttribute(output_, kTextAttributes, static_cast<DWORD>(shown.size()), start, &done);
  // at_ may pass the right edge, since only cell() clamps: three characters from column 78 of 80
  // leave at_ at 81 and the cursor shown at 80.
  at_.column += static_cast<int>(shown.size());
  SetConsoleCursorPosition(output_, cell(at_));
}

void WindowsScreen::lineEnd() {
  if (!drawing_) stream_.append("\r\n");
}

void WindowsScreen::scrollUp() {
  if (!drawing_) return;
  COORD top = cell(ScreenPosition{1, 1});
  // The bottom row stays put: of 25 rows, 2 to 24 move up to 1 to 23 and row 24 is blanked.
  COORD lastScrolling = cell(ScreenPosition{window_.size.rows - 1, window_.size.columns});
  SMALL_RECT moved{top.X, static_cast<SHORT>(top.Y + 1), lastScrolling.X, lastScrolling.Y};
  SMALL_RECT clip{top.X, top.Y, lastScrolling.X, lastScrolling.Y};
  CHAR_INFO blank{};
  blank.Char.UnicodeChar = L' ';
  blank.Attributes = kTextAttributes;
  ScrollConsoleScreenBufferW(output_, &moved, &clip, top, &blank);
}

void WindowsScreen::flush() {
  if (!outputFailed_ && !stream_.empty()) {
    DWORD error = writeWhole(output_, stream_);
    if (error != 0) {
      outputFailed_ = true;
      diagnostics_.report(standardOutputFailure(error));
    }
  }
  // Emptied even after a failure, so that text for an output that refuses writes does not pile up.
  stream_.clear();
}

void WindowsScreen::restore() {
  if (drawing_) {
    SetConsoleCursorInfo(output_, &savedCursor_);
    SetConsoleTextAttribute(output_, savedAttributes_);
    // Forgotten only after the console is given back, so an interruption before this point still
    // finds the saved values.
    forgetConsole();
    drawing_ = false;
  }
  flush();
}

void WindowsScreen::waitForKey() {
  flush();
  if (!isConsole(input_)) return;
  // Keys typed ahead are dropped, so only a press made from now on ends the wait.
  FlushConsoleInputBuffer(input_);
  for (;;) {
    INPUT_RECORD record{};
    DWORD read = 0;
    if (!ReadConsoleInputW(input_, &record, 1, &read) || read == 0) return;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  FlushConsoleInputBuffer(input_);
}

}  // namespace quillmar
