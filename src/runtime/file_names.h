// SPDX-License-Identifier: ISC
// file_names.h -- which paths name a device, and which bytes a file name cannot hold
#pragma once

#include <cstddef>

#include "runtime/text.h"

namespace quillmar {

/// Whether the path names one of the devices by a four-letter name and a colon ("COM1:",
/// "lpt2:"), in any letter case.
bool namesDevice(const Text& path);

/// The index (from 0) of the first byte of the path that a file name cannot hold, or npos:
/// control bytes, wildcards, and the bytes " + , : ; < = > [ ] |, a colon allowed only as
/// the second byte after a drive letter A to Z or a to z.
std::size_t forbiddenByteAt(const Text& path);

/// What a diagnostic says of such a byte: the path, the byte and where it stands.
std::string forbiddenByteDetail(const Text& path, std::size_t at);

}  // namespace quillmar
