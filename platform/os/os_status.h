// OsStatus: the outcome of one call into the operating system. Either OK, or the system error
// number (errno) with its text, taken with strerror_r right after the failing call (never
// from the locale's message catalogue at a later time) and an optional note of what was done.
// A value type; safe to copy between threads.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

namespace veltra {

// errno used for an open refused because another handle's share mode forbids it.
inline constexpr int kErrSharingViolation = EBUSY;

class OsStatus {
 public:
  OsStatus() = default;  // OK
  static OsStatus Ok() { return OsStatus(); }
  // A failure with `error_code` (an errno value, never 0) and the system's text for it.
  static OsStatus FromErrno(int error_code, std::string_view operation = {});
  // A failure with an errno value and a text of our own (for conditions the system does
  // not report itself, such as a sharing violation of the emulated share modes).
  static OsStatus WithText(int error_code, std::string text, std::string_view operation = {});

  bool IsOk() const { return error_code_ == 0; }
  int ErrorCode() const { return error_code_; }           // 0 when OK
  const std::string& ErrorText() const { return text_; }  // empty when OK
  const std::string& Operation() const { return operation_; }
  // "operation: text (errno N)", or "OK".
  std::string ToString() const;

 private:
  int error_code_ = 0;
  std::string text_;
  std::string operation_;
};

// The system's text for an errno value ("Input/output error"), through strerror_r.
std::string SystemErrorText(int error_code);

}  // namespace veltra
