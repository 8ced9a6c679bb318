// SPDX-License-Identifier: ISC
// held_diagnostics.h -- diagnostics on standard error, held back while the console draws and written out on an
// interruption
#pragma once

#include <csignal>
#include <cstddef>
#include <optional>
#include <string_view>

#include "platform/diagnostics.h"

namespace quillmar {

/// The diagnostic lines held back, in a fixed buffer that an interruption's handler (a signal
/// handler, a console control handler) can write out. The lines of a run are a few hundred
/// bytes; a line that does not fit whole is left out, and the last line written then says so.
/// Whoever adds a line keeps the handlers out meanwhile, so that none writes it half made.
class HeldLines {
 public:
  static constexpr std::size_t kCapacity = std::size_t{64} * 1024;

  /// Adds the line, its line end included.
  void add(std::string_view line) noexcept;

  /// Whether anything is held, a line or the note that one was left out.
  bool any() const noexcept { return length_ > 0 || leftOut_ != 0; }

  /// Hands everything held to write, in one call, and forgets it. Safe in a signal handler
  /// when write is.
  template <class Write>
  void writeOut(Write write) noexcept {
    std::size_t length = takeAll();
    if (length > 0) write(std::string_view(bytes_, length));
  }

 private:
  std::size_t takeAll() noexcept;

  char bytes_[kCapacity];
  volatile std::sig_atomic_t length_ = 0;
  volatile std::sig_atomic_t leftOut_ = 0;
};

/// Diagnostics on standard error, each line written whole in one request. While standard
/// error is the console (terminal) of standard output, the console draws on the screen that the
/// lines would break into, so they are held back until release() (or the destruction of the
/// system's diagnostics), which comes after the console has given the screen back; an
/// interruption or a stop writes them out too. Whether to hold is decided at the first line,
/// so a run without diagnostics asks nothing of the system for them. Each system says how it
/// tells its console, writes to standard error, and keeps its handlers out.
class StandardErrorDiagnostics : public Diagnostics {
 public:
  void report(std::string_view line) final;

  /// Writes the lines held back so far, and every later line at once.
  void release();

 protected:
  explicit StandardErrorDiagnostics(HeldLines& held) : held_(held) {}
  ~StandardErrorDiagnostics() override = default;

  /// Whether standard error is the console or terminal of standard output.
  virtual bool sharesTheConsole() = 0;

  /// Writes the bytes to standard error whole; a standard error that takes nothing more cannot
  /// be told so.
  virtual void writeError(std::string_view bytes) noexcept = 0;

  /// Adds the line to the held lines, or writes them all out, with the handlers that write
  /// them out kept out meanwhile.
  virtual void hold(std::string_view line) noexcept = 0;
  virtual void writeHeld() noexcept = 0;

  HeldLines& held_;

 private:
  std::optional<bool> holding_;
};

}  // namespace quillmar
