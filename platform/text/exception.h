// The platform's exception classes: `Exception` holds the message text, and the named
// subclasses say what kind of failure it was. Every error the engine raises derives from
// `Exception`; handlers read `Message()`.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace veltra {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Conversions between text and values that fail (bad number or date text, Format misuse).
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Arithmetic faults that the C++ runtime does not trap; raised by explicit checks.
class EDivByZero : public Exception {
 public:
  using Exception::Exception;
};
class EIntOverflow : public Exception {
 public:
  using Exception::Exception;
};
class EZeroDivide : public Exception {
 public:
  using Exception::Exception;
};
class EInvalidOp : public Exception {
 public:
  using Exception::Exception;
};
class EOverflow : public Exception {
 public:
  using Exception::Exception;
};

// A variant that holds no value of the asked kind, or cannot be converted to it.
class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

// A failed system call, with the system error number.
class EOSError : public Exception {
 public:
  EOSError(std::string message, int error_code)
      : Exception(std::move(message)), error_code_(error_code) {}
  int ErrorCode() const noexcept { return error_code_; }

 private:
  int error_code_;
};

}  // namespace veltra
