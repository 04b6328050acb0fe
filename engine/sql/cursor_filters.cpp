#include "engine/sql/cursor_filters.h"

#include <memory>

#include "engine/sql/expression.h"
#include "engine/tables/cursor.h"

namespace veltra {

void ActivateFilters(TZDBCursor& Cursor, std::string_view FilterText, bool CaseInsensitive,
                     bool PartialKey) {
  auto filter = std::make_unique<TZDBExpression>();
  filter->ParseForFilter(&Cursor, FilterText, CaseInsensitive, PartialKey);
  Cursor.ActivateFilters(std::move(filter));
}

bool Locate(TZDBCursor& Cursor, std::string_view KeyFields,
            const std::vector<const TZDBVariant*>& KeyValues, bool CaseInsensitive,
            bool PartialKey) {
  TZDBExpression search;
  search.ParseForLocate(&Cursor, KeyFields, KeyValues, CaseInsensitive, PartialKey);
  return Cursor.Locate(&search);
}

bool IsAnyRecordMatchCondition(TZDBCursor& Cursor, std::string_view FieldName,
                               TZDBDataOperator Operator, const TZDBVariant& Value) {
  TZDBExpression search;
  search.ParseForIsAnyRecordMatchCondition(&Cursor, FieldName, Value, Operator);
  return Cursor.Locate(&search);
}

}  // namespace veltra
