// EZDBEngineError: the error the dataset components raise for a non-zero result code that a
// local cursor left after an editing operation (-1 to -13). Its message is
// "Veltra Engine Error # <code> <text>", the text chosen by the code.
#pragma once

#include <cstdint>
#include <string>

#include "platform/data/db_error.h"

namespace veltra {

class EZDBEngineError : public EDatabaseError {
 public:
  // Known codes take their fixed text; any other code (-8 among them) keeps `message`.
  EZDBEngineError(int32_t ErrorCode, const std::string& message);

  int32_t ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }

  // The fixed text of a code, or `message` for a code without one.
  static std::string TextOf(int32_t ErrorCode, const std::string& message);

 private:
  int32_t FErrorCode;
  std::string FErrorMessage;
};

// Raises EZDBEngineError for a non-zero code; nothing for 0 (the operation succeeded).
void ZDBCheckEngineError(int32_t ErrorCode, const std::string& message = "");

}  // namespace veltra
