/*
 * Turns engine result codes into database errors. Codes -1 to -13, except -8, get fixed texts, and
 * any other code keeps the caller's message.
 */
#include "engine/components/engine_error.h"

namespace veltra {

// For example, (-12, "x") gives "Record is locked", while (-8, "x") gives "x".
std::string EZDBEngineError::TextOf(int32_t ErrorCode, const std::string& message) {
  switch (ErrorCode) {
    case -1:
      return "Error adding record";
    case -2:
      return "Error updating record";
    case -3:
      return "Error deleting record";
    case -4:
      return "Error updating record - record was modified by other process";
    case -5:
      return "Error deleting record - record was modified by other process";
    case -6:
      return "Error updating record - record was deleted by other process";
    case -7:
      return "Error deleting record - record was deleted by other process";
    case -9:
      return "Cannot update record in temporary mode";
    case -10:
      return "Cannot delete record in temporary mode";
    case -11:
      return "Cannot cancel operation in temporary mode";
    case -12:
      return "Record is locked";
    case -13:
      return "Table is locked";
    default:
      return message;
  }
}

// For example, code -13 gives the message "Veltra Engine Error # -13 Table is locked", and
// ErrorMessage gives "Table is locked".
EZDBEngineError::EZDBEngineError(int32_t ErrorCode, const std::string& message)
    : EDatabaseError("Veltra Engine Error # " + std::to_string(ErrorCode) + " " +
                     TextOf(ErrorCode, message)),
      FErrorCode(ErrorCode),
      FErrorMessage(TextOf(ErrorCode, message)) {}

void ZDBCheckEngineError(int32_t ErrorCode, const std::string& message) {
  if (ErrorCode != 0) throw EZDBEngineError(ErrorCode, message);
}

}  // namespace veltra
