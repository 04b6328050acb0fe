// TZDBSQLSelect: one SELECT block (DISTINCT, TOP, select list, INTO, FROM with joins, WHERE,
// GROUP BY, HAVING, ORDER BY), parsed when it is created from the lexer's current token. It
// owns every parsed piece; BuildAOTree plans the block over clones of its expressions.
// Parse errors: 30155, 30156, 30158, 30159, 30160, 30162-30186, 30193, 10406-10412, 30530
// (nested aggregates), 30508 (nesting too deep).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/select_items.h"
#include "engine/query/sql_cursor_command.h"

namespace veltra {

class TZDBTable;

class TZDBSQLSelect : public TZDBSQLCursorCommand {
 public:
  TZDBSQLSelect(TZDBLexer& Lexer, TZDBSQLQueryContext& Query);
  ~TZDBSQLSelect() override;

  std::unique_ptr<TZDBAO> BuildAOTree(TZDBSQLQueryContext& Query, bool RequestLive,
                                      TZDBQueryScope* Outer) override;

  std::vector<TZDBSelectListItem> SelectList;
  int32_t SelectListCount() const { return static_cast<int32_t>(SelectList.size()); }
  bool AllFields = false;
  bool Distinct = false;
  int32_t TopRowCount = -1;
  int32_t FirstRowNo = -1;
  // The stored table itself as the block's live result (editable: a projection, the WHERE
  // condition as its SQL filter, an index for Order); null when the block needs a copy.
  std::unique_ptr<TZDBTable> OpenLiveBlockTable(TZDBSQLQueryContext& Query,
                                                const std::vector<TZDBSortSpecification>& Order);

  std::vector<std::unique_ptr<TZDBTableReference>> FromTables;
  int32_t FromTablesCount() const { return static_cast<int32_t>(FromTables.size()); }
  std::unique_ptr<TZDBExpression> SearchCondition;
  TZDBFields GroupByFields;
  bool HasGroupBy = false;
  std::unique_ptr<TZDBExpression> HavingCondition;

 private:
  void Parse();
  void ParseTop();
  void ParseSelectList();
  void ParseSelectItem(bool First);
  void ParseInto();
  void ParseFrom();
  void ParseGroupBy();
  std::unique_ptr<TZDBExpression> ParseCondition();
  // A table reference with its following joins (First: the first of the FROM list).
  std::unique_ptr<TZDBTableReference> ParseTableReference(int32_t CodeBad);
  std::unique_ptr<TZDBTableReference> ParseTablePrimary(int32_t CodeBad);
  void ParseJoins(TZDBTableReference& Ref);
};

// Parses a name list "(" a, b ")" with the list codes (10406-10408); the current token is the
// first name. Shared with query expressions (CORRESPONDING BY).
std::vector<std::string> ParseSQLNameList(TZDBLexer& Lexer);

}  // namespace veltra
