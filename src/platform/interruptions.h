// SPDX-License-Identifier: ISC
// interruptions.h -- what ends or stops a run from outside, held off for the steps that must not be cut
#pragma once

namespace quillmar {

/// The interruptions that would end or stop the run from outside it (signals, console events),
/// as the run sees them. While they are held off, one that comes waits, and is acted on as soon
/// as they are released. Tests replace it with one that only counts.
class Interruptions {
 public:
  virtual ~Interruptions() = default;

  /// Holds the interruptions off until release.
  virtual void holdOff() noexcept = 0;

  /// Lets them reach the run again, the one that came meanwhile first.
  virtual void release() noexcept = 0;
};

}  // namespace quillmar
