// The native code of the EZDBException a call raises, 0 when it raises none.
#pragma once

#include <functional>

#include "engine/core/zdb_exception.h"

namespace veltra::testing_support {

inline int ErrorCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EZDBException& e) {
    return e.NativeError();
  }
  return 0;
}

}  // namespace veltra::testing_support
