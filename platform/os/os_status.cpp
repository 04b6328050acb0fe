#include "platform/os/os_status.h"

#include <string.h>

namespace veltra {
namespace {

// strerror_r comes in two shapes: the GNU one returns the text (maybe not in the buffer), the
// XSI one fills the buffer and returns 0. Overloads pick whichever this C library declares.
[[maybe_unused]] const char* ErrorTextOf(char* result, const char*) { return result; }
[[maybe_unused]] const char* ErrorTextOf(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}

}  // namespace

std::string SystemErrorText(int error_code) {
  char buffer[256];
  buffer[0] = '\0';
  const char* text = ErrorTextOf(strerror_r(error_code, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(error_code);
  return text;
}

OsStatus OsStatus::FromErrno(int error_code, std::string_view operation) {
  return WithText(error_code, SystemErrorText(error_code), operation);
}

OsStatus OsStatus::WithText(int error_code, std::string text, std::string_view operation) {
  OsStatus s;
  // A failure always carries a non-zero number, even if a caller lost errno on the way.
  s.error_code_ = error_code != 0 ? error_code : EIO;
  s.text_ = std::move(text);
  s.operation_ = std::string(operation);
  return s;
}

std::string OsStatus::ToString() const {
  if (IsOk()) return "OK";
  std::string out;
  if (!operation_.empty()) out = operation_ + ": ";
  out += text_ + " (errno " + std::to_string(error_code_) + ")";
  return out;
}

}  // namespace veltra
