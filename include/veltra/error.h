/// @file error.h
/// @brief The one exception type of the library.
///
/// Every failure is reported by throwing veltra::Error. It carries the engine's native code
/// (error_codes.h lists them all), a kind for the handful of conditions a program usually
/// acts on, and the engine's English message in UTF-8.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "veltra/export.h"

namespace veltra {

/// What went wrong, for the conditions a caller typically handles differently.
enum class ErrorKind {
  kOther,          ///< anything not listed below: SQL errors, type errors, internal checks
  kLocked,         ///< a database, table or record is held by another session or process
  kConstraint,     ///< a NOT NULL, unique, primary key or check constraint refused a change
  kNotFound,       ///< a file, table, column, index or record that was named does not exist
  kDamaged,        ///< the file's contents are inconsistent (bad page, checksum, structure)
  kWrongPassword,  ///< the password does not open the encrypted file
  kDiskFull,       ///< the disk (or the file system quota) has no room for the write
  kMisuse          ///< the library was called in a way it does not allow (no row, bad index)
};

/// A short English name of an ErrorKind ("locked", "constraint" ...).
VELTRA_API const char* ErrorKindName(ErrorKind kind) noexcept;

/// The exception thrown by every function of the library.
class VELTRA_API Error : public std::runtime_error {
 public:
  /// `message` is UTF-8. `native_code` is 0 when the engine gave none (for example a
  /// misuse of the library); negative codes are record-editing results of the engine.
  Error(ErrorKind kind, std::int32_t native_code, const std::string& message)
      : std::runtime_error(message), kind_(kind), native_code_(native_code) {}

  /// The kind of failure, for `switch`-style handling.
  ErrorKind Kind() const noexcept { return kind_; }
  /// The engine's native code (see error_codes.h), or 0.
  std::int32_t NativeCode() const noexcept { return native_code_; }

 private:
  ErrorKind kind_;
  std::int32_t native_code_;
};

}  // namespace veltra
