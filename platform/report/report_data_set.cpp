/*
 * Maps the names a layout uses to fields of the wrapped dataset. With no aliases, the dataset's
 * own field names are the exposed names; otherwise only the alias list counts. FieldByAlias turns
 * an exposed name into the dataset's field.
 */
#include "platform/report/report_data_set.h"

#include "platform/data/data_set.h"
#include "platform/report/report_types.h"
#include "platform/text/collation.h"

namespace veltra {

void TReportDataSet::AddAlias(const std::string& field_name, const std::string& alias) {
  // Before any alias exists, HasAlias consults the dataset's field names, so the first alias is
  // checked against those names.
  if (HasAlias(alias)) {
    throw EReportError("Duplicate alias '" + alias + "' in report dataset '" + FUserName + "'");
  }
  FAliases.emplace_back(field_name, alias);
}

bool TReportDataSet::HasAlias(std::string_view alias) const {
  if (FAliases.empty()) {
    return LDataSet != nullptr && LDataSet->FindField(alias) != nullptr;
  }
  for (const auto& [field, name] : FAliases) {
    if (AnsiSameText(name, alias)) return true;
  }
  return false;
}

std::vector<std::string> TReportDataSet::ExposedNames() const {
  std::vector<std::string> names;
  if (FAliases.empty()) {
    if (LDataSet != nullptr) names = LDataSet->Fields().FieldNames();
    return names;
  }
  for (const auto& entry : FAliases) names.push_back(entry.second);
  return names;
}

// Works in two steps: the alias becomes a dataset field name, then the dataset is asked for that
// field. Each step raises EReportError with its own message.
TField* TReportDataSet::FieldByAlias(std::string_view alias) const {
  if (LDataSet == nullptr) {
    throw EReportError("Report dataset '" + FUserName + "' has no dataset");
  }
  std::string field_name;
  if (FAliases.empty()) {
    if (LDataSet->FindField(alias) == nullptr) {
      throw EReportError("Field '" + std::string(alias) + "' is not available in report dataset '" +
                         FUserName + "'");
    }
    field_name = std::string(alias);
  } else {
    for (const auto& [field, name] : FAliases) {
      if (AnsiSameText(name, alias)) {
        field_name = field;
        break;
      }
    }
    // No alias matched, so field_name was never set.
    if (field_name.empty()) {
      throw EReportError("Field '" + std::string(alias) + "' is not available in report dataset '" +
                         FUserName + "'");
    }
  }
  TField* field = LDataSet->FindField(field_name);
  if (field == nullptr) {
    throw EReportError("Report dataset '" + FUserName + "': the dataset has no field '" +
                       field_name + "'");
  }
  return field;
}

}  // namespace veltra
