// SPDX-License-Identifier: ISC
// errors.h -- catching the RunError or FileFault a call raises
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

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

/// What the failure a call raises says in words (its detail); fails the test when it raises none.
inline std::string detailOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const RunError& error) {
    return error.detail();
  }
  ADD_FAILURE() << "no RunError raised";
  return "";
}

}  // namespace quillmar::testing
