// SPDX-License-Identifier: ISC
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "runtime/run_error.h"

namespace quillmar::testing {

/// The error number a call raises; fails the test when it raises none.
inline int errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const RunError& error) {
    return toInt(error.number());
  }
  ADD_FAILURE() << "no RunError raised";
  return 0;
}

}  // namespace quillmar::testing
