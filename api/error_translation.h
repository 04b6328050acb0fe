// Turns whatever the engine threw into the library's one exception type, veltra::Error, with
// the native code, the kind a caller acts on and the message in UTF-8 (the engine's messages
// are code page 1252). Every public entry point runs its work through Guarded.
#pragma once

#include <cstdint>
#include <string>

#include "veltra/error.h"

namespace veltra::api {

// The kind of an engine error: from the catalogue entry of its code, else from its message
// (a full disk shows as the system's error number 28 in the file layer's messages).
ErrorKind KindOf(int32_t native_code, const std::string& message);

// Rethrows the exception being handled as a veltra::Error. Call only inside a catch block.
[[noreturn]] void RethrowAsError();

// An Error of kind kMisuse for a call the library does not allow.
[[noreturn]] void ThrowMisuse(const std::string& message);

template <class F>
decltype(auto) Guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    RethrowAsError();
  }
}

}  // namespace veltra::api
