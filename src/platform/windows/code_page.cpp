// SPDX-License-Identifier: ISC
// code_page.cpp -- converts the run's bytes to UTF-16 and back through code page 437
#include "platform/windows/code_page.h"

#include <windows.h>

namespace quillmar {

std::wstring widen(std::string_view bytes) {
  if (bytes.empty()) return {};
  int length = MultiByteToWideChar(kPathCodePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(kPathCodePage, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), length);
  return text;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int length = WideCharToMultiByte(kPathCodePage, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0, "?", nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(kPathCodePage, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()), bytes.data(),
                      length, "?", nullptr);
  return bytes;
}

}  // namespace quillmar
