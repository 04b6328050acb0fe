// The native code of the EZDBException a call raises (0 when it raises none), for tests that
// check which raise site answered. The message goes to `message` when one is given.
#pragma once

#include <functional>
#include <string>

#include "engine/core/zdb_exception.h"

namespace veltra::test_support {

inline int NativeErrorOf(const std::function<void()>& f, std::string* message = nullptr) {
  try {
    f();
  } catch (const EZDBException& e) {
    if (message != nullptr) *message = e.Message();
    return e.NativeError();
  }
  return 0;
}

}  // namespace veltra::test_support
