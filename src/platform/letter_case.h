// SPDX-License-Identifier: ISC
// letter_case.h -- the capitals of the letters a to z, the one case folding of names and texts
#pragma once

#include <string>
#include <string_view>

namespace quillmar {

/// The capital of a letter a to z; every other character, those from 0x80 up included,
/// unchanged. Only ASCII letters are folded, whatever the locale and whether char is signed or
/// not; the same for the bytes of a path and for the UTF-16 characters of a Windows name.
template <class Character>
constexpr Character asciiUpper(Character c) {
  return (c >= 'a' && c <= 'z') ? static_cast<Character>(c - ('a' - 'A')) : c;
}

/// Whether two names are the same but for the case of the letters a to z.
template <class Character>
bool sameIgnoringCase(std::basic_string_view<Character> a, std::basic_string_view<Character> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

/// Whether two names are the same but for the case of the letters a to z; bytes from 0x80 up
/// match only themselves.
inline bool sameNameIgnoringCase(std::string_view a, std::string_view b) { return sameIgnoringCase(a, b); }

/// The text with its letters a to z made capitals.
inline std::string withCapitals(std::string_view text) {
  std::string capitals(text);
  for (char& byte : capitals) byte = asciiUpper(byte);
  return capitals;
}

}  // namespace quillmar
