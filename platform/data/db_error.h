// `EDatabaseError`: the error class of the dataset framework (closed dataset, not editing, field
// not found, required value missing, value out of range ...), and the texts it raises with.
// The message is the text alone; the component it concerns travels beside it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/text/exception.h"
#include "platform/text/format.h"

namespace veltra {

class TComponent;

class EDatabaseError : public Exception {
 public:
  explicit EDatabaseError(std::string message, const TComponent* component = nullptr)
      : Exception(std::move(message)), LComponent(component) {}
  // The component that raised it (may be gone by the time a handler looks).
  const TComponent* Component() const { return LComponent; }

 private:
  const TComponent* LComponent;
};

// Raise EDatabaseError with `message` on behalf of `component`.
[[noreturn]] void DatabaseError(std::string_view message, const TComponent* component = nullptr);
[[noreturn]] void DatabaseErrorFmt(std::string_view fmt, std::initializer_list<FormatArg> args,
                                   const TComponent* component = nullptr);

// The framework's texts. Those quoted by the components keep their wording exactly.
namespace data_texts {
inline constexpr const char* kCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* kDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* kDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* kDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* kDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* kNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* kNotBrowsing = "Dataset not in browse mode";
inline constexpr const char* kFieldNotFound = "Field '%s' not found";
inline constexpr const char* kFieldRequired = "Field '%s' must have a value";
inline constexpr const char* kFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* kFieldRange =
    "%s is not a valid value for field '%s'. Allowed range: %s to %s";
inline constexpr const char* kFieldAccess = "Cannot access field '%s' as type %s";
inline constexpr const char* kNotBoolean = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* kFieldTypeUnsupported = "Field '%s' is of an unsupported type";
inline constexpr const char* kDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* kFieldIndexError = "Field index out of range";
inline constexpr const char* kNoDataSet = "Field '%s' has no dataset";
inline constexpr const char* kRecordNotFound = "Record not found";
inline constexpr const char* kBookmarkNotFound = "Bookmark not found";
inline constexpr const char* kIndexNotFound = "Index '%s' not found";
inline constexpr const char* kNoIndexForFields = "No index for fields '%s'";
inline constexpr const char* kDuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char* kLookupInfo = "Lookup information for field '%s' is incomplete";
inline constexpr const char* kDataSourceChange = "DataSource cannot be changed";
inline constexpr const char* kParamNotFound = "Parameter '%s' not found";
inline constexpr const char* kDuplicateName = "A component named %s already exists";
}  // namespace data_texts

}  // namespace veltra
