// SPDX-License-Identifier: ISC
// owned.h -- a handle of the system that its owner closes when it goes away
#pragma once

#include <utility>

namespace quillmar {

/// A handle of the system (a descriptor, a Windows handle) that is closed when its owner goes
/// away; Traits gives its type (Value), the value that holds none (none()), whether a value is a
/// handle (valid) and how one is closed (close).
template <class Traits>
class Owned {
 public:
  using Value = typename Traits::Value;

  Owned() = default;
  explicit Owned(Value handle) : handle_(handle) {}
  Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, Traits::none())) {}
  Owned& operator=(Owned&& other) noexcept {
    reset(std::exchange(other.handle_, Traits::none()));
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  Value get() const { return handle_; }
  bool valid() const { return Traits::valid(handle_); }

  /// Closes what it holds and takes the handle given instead.
  void reset(Value handle = Traits::none()) noexcept {
    if (valid()) Traits::close(handle_);
    handle_ = handle;
  }

  /// Gives the handle up without closing it.
  Value release() { return std::exchange(handle_, Traits::none()); }

 private:
  Value handle_ = Traits::none();
};

}  // namespace quillmar
