// The error code a call throws, for checking failures in a table of cases.
#pragma once

#include <utility>

#include "common/runtime/qel_error_codes.h"

// Runs f and gives the QelErrorCode it threw, 0 when it returned normally.
// Any other exception passes through and fails the test.
template <typename F>
QelErrorCode ThrownCode(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (QelErrorCode code) {
    return code;
  }
  return 0;
}
