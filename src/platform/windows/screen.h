// SPDX-License-Identifier: ISC
// screen.h -- the console's display and keyboard through the Win32 console API
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/diagnostics.h"
#include "platform/screen.h"

namespace quillmar {

/// The screen of this process. When standard output is a console, the run draws in its
/// visible window with the console API: cells written with their characters and attributes
/// (light grey on black), the window's rows above the bottom one scrolled by moving the
/// buffer's cells, the cursor hidden while the run draws and given back its shape at the end.
/// The bytes shown are taken as code page 437, as the bulletins are. When standard output is
/// anything else, the text and its CR LF line ends go to it byte for byte.
///
/// A standard output that refuses a write is reported once on the diagnostics and written to
/// no more; the run goes on, since the bulletins do not depend on it.
class WindowsScreen : public Screen {
 public:
  explicit WindowsScreen(Diagnostics& diagnostics);
  WindowsScreen(const WindowsScreen&) = delete;
  WindowsScreen& operator=(const WindowsScreen&) = delete;
  ~WindowsScreen() override;

  bool isTerminal() override;
  bool inputIsTerminal() override;
  ScreenSize size() override;
  void begin() override;
  bool displayChanged() override;
  std::optional<ScreenPosition> cursor() override;
  void clear() override;
  void place(ScreenPosition position) override;
  void put(std::string_view bytes) override;
  void lineEnd() override;
  void scrollUp() override;
  void flush() override;
  void restore() override;
  void waitForKey() override;

 private:
  // The visible window of the console's buffer: its first cell and its size.
  struct Window {
    SHORT left = 0;
    SHORT top = 0;
    ScreenSize size;
  };

  static bool readWindow(HANDLE output, Window& window);
  COORD cell(ScreenPosition position) const;

  HANDLE output_;
  HANDLE input_;
  bool console_;
  bool drawing_ = false;
  Window window_;
  ScreenPosition at_;
  CONSOLE_CURSOR_INFO savedCursor_{};
  WORD savedAttributes_ = 0;
  std::string stream_;
  Diagnostics& diagnostics_;
  bool outputFailed_ = false;
};

}  // namespace quillmar
