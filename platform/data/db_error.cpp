#include "platform/data/db_error.h"

#include "platform/data/component.h"

namespace veltra {

void DatabaseError(std::string_view message, const TComponent* component) {
  if (component != nullptr && !component->Name().empty()) {
    throw EDatabaseError(component->Name() + ": " + std::string(message));
  }
  throw EDatabaseError(std::string(message));
}

void DatabaseErrorFmt(std::string_view fmt, std::initializer_list<FormatArg> args,
                      const TComponent* component) {
  DatabaseError(Format(fmt, args), component);
}

}  // namespace veltra
