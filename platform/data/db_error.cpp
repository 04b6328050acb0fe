/*
 * Raises EDatabaseError for a component, with the message either given directly or first formatted
 * from a pattern and its arguments.
 */
#include "platform/data/db_error.h"

namespace veltra {

void DatabaseError(std::string_view message, const TComponent* component) {
  throw EDatabaseError(std::string(message), component);
}

void DatabaseErrorFmt(std::string_view fmt, std::initializer_list<FormatArg> args,
                      const TComponent* component) {
  DatabaseError(Format(fmt, args), component);
}

}  // namespace veltra
