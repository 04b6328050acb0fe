/*
 * Parses filter text, Locate keys and single conditions into TZDBExpression objects bound to a
 * cursor, and hands them to the cursor. The public functions parse and act at once.
 * ActivateFilters moves the new expression into the cursor. Locate and IsAnyRecordMatchCondition
 * build an expression that lives only for that one search. The file-local Parse functions do the
 * same parsing but return the expression. RegisterLocalCursorParsers stores pointers to them, so
 * the local cursor layer, which sits below the parser, can build expressions through them.
 */
#include "engine/sql/cursor_filters.h"

#include <memory>

#include "engine/local/local_cursor_parsers.h"
#include "engine/sql/expression.h"
#include "engine/tables/cursor.h"

namespace veltra {

void ActivateFilters(TZDBCursor& Cursor, std::string_view FilterText, bool CaseInsensitive,
                     bool PartialKey) {
  // The expression is on the heap because the cursor takes ownership of it. If ParseForFilter
  // throws, the unique_ptr frees it and Cursor.ActivateFilters is never reached, so the cursor
  // keeps its old filter.
  auto filter = std::make_unique<TZDBExpression>();
  filter->ParseForFilter(&Cursor, FilterText, CaseInsensitive, PartialKey);
  Cursor.ActivateFilters(std::move(filter));
}

bool Locate(TZDBCursor& Cursor, std::string_view KeyFields,
            const std::vector<const TZDBVariant*>& KeyValues, bool CaseInsensitive,
            bool PartialKey) {
  // The expression is destroyed when this function returns, so it serves only this one Locate
  // call.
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

namespace {

std::unique_ptr<TZDBCursorExpression> ParseLocalFilter(TZDBCursor* Cursor,
                                                       std::string_view FilterText,
                                                       bool CaseInsensitive, bool PartialKey) {
  auto filter = std::make_unique<TZDBExpression>();
  filter->ParseForFilter(Cursor, FilterText, CaseInsensitive, PartialKey);
  return filter;
}

std::unique_ptr<TZDBCursorExpression> ParseLocalLocate(
    TZDBCursor* Cursor, std::string_view KeyFields,
    const std::vector<const TZDBVariant*>& KeyValues, bool CaseInsensitive, bool PartialKey) {
  auto search = std::make_unique<TZDBExpression>();
  search->ParseForLocate(Cursor, KeyFields, KeyValues, CaseInsensitive, PartialKey);
  return search;
}

std::unique_ptr<TZDBCursorExpression> ParseLocalCondition(TZDBCursor* Cursor,
                                                          std::string_view FieldName,
                                                          int32_t Operator,
                                                          const TZDBVariant& Value) {
  auto search = std::make_unique<TZDBExpression>();
  // The parser table carries the operator as a plain int32_t; the cast turns it back into the enum
  // with the same value.
  search->ParseForIsAnyRecordMatchCondition(Cursor, FieldName, Value,
                                            static_cast<TZDBDataOperator>(Operator));
  return search;
}

}  // namespace

void RegisterLocalCursorParsers() {
  // The table is filled by value and handed over whole; calling this again stores the same three
  // pointers.
  TZDBLocalCursorParsers parsers;
  parsers.ParseFilter = &ParseLocalFilter;
  parsers.ParseLocate = &ParseLocalLocate;
  parsers.ParseCondition = &ParseLocalCondition;
  SetLocalCursorParsers(parsers);
}

}  // namespace veltra
