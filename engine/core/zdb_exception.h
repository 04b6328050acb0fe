// EZDBException: every failure the engine detects. The message is the text (a template filled
// from its arguments, or plain) followed by " - Native error: " and the native code; each raise
// site has its own code. Expected outcomes (a lock not obtained, a record not found) are
// return values, not exceptions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/text/exception.h"
#include "platform/text/format.h"

namespace veltra {

class EZDBException : public Exception {
 public:
  // Plain message; the code is written with at least five digits, zero-padded ("%.5d").
  EZDBException(int32_t native_error, std::string_view message);
  // Template filled from args; the code is written right-aligned in five places ("%5d").
  // Arguments that do not fit the template give the template followed by
  // " Arguments are invalid!"; construction never fails.
  EZDBException(int32_t native_error, std::string_view message_template,
                std::initializer_list<FormatArg> args);

  int32_t NativeError() const noexcept { return native_error_; }

 private:
  int32_t native_error_;
};

}  // namespace veltra
