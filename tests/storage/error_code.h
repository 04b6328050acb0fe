// The native code of the EZDBException a call raises, 0 when it raises none.
#pragma once

#include <functional>

#include "tests/support/native_error.h"

namespace veltra::test_support {

inline int ErrorCodeOf(const std::function<void()>& f) { return test_support::NativeErrorOf(f); }

}  // namespace veltra::test_support
