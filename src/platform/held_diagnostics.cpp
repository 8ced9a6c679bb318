// SPDX-License-Identifier: ISC
// held_diagnostics.cpp -- holds diagnostic lines in a fixed buffer while the console draws, then writes them out
#include "platform/held_diagnostics.h"

#include <atomic>
#include <cstring>
#include <string>

#include "platform/diagnostic_lines.h"

namespace quillmar {

void HeldLines::add(std::string_view line) noexcept {
  auto length = static_cast<std::size_t>(length_);
  if (length + line.size() + kLeftOutLine.size() > kCapacity) {
    leftOut_ = 1;
    return;
  }
  std::memcpy(bytes_ + length, line.data(), line.size());
  // The bytes are in place before the length that publishes them.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  length_ = static_cast<std::sig_atomic_t>(length + line.size());
}

std::size_t HeldLines::takeAll() noexcept {
  auto length = static_cast<std::size_t>(length_);
  if (leftOut_ != 0) {
    std::memcpy(bytes_ + length, kLeftOutLine.data(), kLeftOutLine.size());
    length += kLeftOutLine.size();
  }
  length_ = 0;
  leftOut_ = 0;
  return length;
}

void StandardErrorDiagnostics::report(std::string_view line) {
  if (!holding_) holding_ = sharesTheConsole();
  std::string whole(line);
  whole += '\n';
  if (*holding_) {
    hold(whole);
    return;
  }
  writeError(whole);
}

void StandardErrorDiagnostics::release() {
  holding_ = false;
  if (!held_.any()) return;  // no system call for a run without diagnostics
  writeHeld();
}

}  // namespace quillmar
