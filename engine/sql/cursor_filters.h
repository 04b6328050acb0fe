// The cursor operations that need the expression parser: a dataset filter given as text, Locate
// by field names and key values, and IsAnyRecordMatchCondition. The cursor layer sits below
// the SQL layer, so these parse here and hand the expression to the cursor's own operations.
// Called by the cursor's single user thread; the cursor takes the table lock itself.
#pragma once

#include <string_view>
#include <vector>

#include "engine/core/variant.h"
#include "engine/sql/data_operator.h"

namespace veltra {

class TZDBCursor;

// Replaces the cursor's filter by FilterText parsed as a filter of this cursor (comparisons
// ignore case with CaseInsensitive; with PartialKey a text ending in "*" matches values that
// begin with it). The old filter stays when parsing fails.
void ActivateFilters(TZDBCursor& Cursor, std::string_view FilterText, bool CaseInsensitive,
                     bool PartialKey);

// The first record of the view whose fields (names separated by ";") equal the key values
// becomes current; false (position unchanged) when none does. 30112 when the counts differ.
bool Locate(TZDBCursor& Cursor, std::string_view KeyFields,
            const std::vector<const TZDBVariant*>& KeyValues, bool CaseInsensitive,
            bool PartialKey);

// Whether some record of the view satisfies "FieldName Operator Value" (two-valued logic: a
// NULL field sorts below every value); the first such record becomes current.
bool IsAnyRecordMatchCondition(TZDBCursor& Cursor, std::string_view FieldName,
                               TZDBDataOperator Operator, const TZDBVariant& Value);

// Gives the local cursor (engine/local, below this layer) the parsers of dataset filters,
// Locate keys and single conditions. InstallSqlExpressionLayer (sql_layer.h) does it; calling
// it again changes nothing.
void RegisterLocalCursorParsers();

}  // namespace veltra
