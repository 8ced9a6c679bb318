// SPDX-License-Identifier: ISC
#pragma once

namespace quillmar {

/// The capital of a letter a to z; every other byte, those from 0x80 up included, unchanged.
/// Only ASCII letters are folded, whatever the locale and whether char is signed or not.
constexpr char asciiUpper(char byte) { return (byte >= 'a' && byte <= 'z') ? static_cast<char>(byte - 0x20) : byte; }

}  // namespace quillmar
