// The parsed pieces of a SELECT block: sort specifications, select-list items, GROUP BY field
// lists and table references (plain tables, derived tables and joined tables). They are plain
// parse results: each owns its expressions and nested references; planning reads them and
// works on clones, so one parsed statement can be planned again (a subquery in a clone).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/expression.h"

namespace veltra {

class TZDBSQLUnion;
class TZDBDatabase;

struct TZDBSortSpecification {
  std::string TableName;
  std::string ColumnName;
  bool Descending = false;
  bool IsColumnNumber = false;  // ColumnName was an integer token: a 1-based position
};

struct TZDBSelectListItem {
  std::string TableName;
  std::string FieldName;
  bool AllFields = false;  // "*" or table.*
  bool IsExpression = false;
  bool IsDuplicatedField = false;
  std::unique_ptr<TZDBExpression> ValueExpr;  // null for a plain field
  std::string Pseudonym;
  int32_t Line = 0, Column = 0;  // where the item starts (for errors found later)
};

struct TZDBFields {
  std::vector<TZDBSelectListItem> Items;
  int32_t ItemCount() const { return static_cast<int32_t>(Items.size()); }
  void Append(TZDBSelectListItem Item) { Items.push_back(std::move(Item)); }
};

enum TZDBTableType : uint8_t { attTable, attJoinedTable, attSubQuery };
enum TZDBJoinType : uint8_t { ajtCross, ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter };

struct TZDBTableReference {
  TZDBTableReference();
  ~TZDBTableReference();
  TZDBTableReference(const TZDBTableReference&) = delete;
  TZDBTableReference& operator=(const TZDBTableReference&) = delete;

  // Moves the current content into a new left reference and joins it with RightNode.
  void MakeJoin(std::unique_ptr<TZDBTableReference> RightNode, TZDBJoinType JType,
                std::unique_ptr<TZDBExpression> OnCondition, std::vector<std::string> Fields,
                bool IsNatural);

  TZDBTableType TableType = attTable;
  std::string DatabaseName;
  std::string TableName;
  std::string Pseudonym;
  std::string Password;
  bool InMemory = false;
  bool NaturalJoin = false;
  TZDBJoinType JoinType = ajtCross;
  std::unique_ptr<TZDBTableReference> LeftTable;
  std::unique_ptr<TZDBTableReference> RightTable;
  std::vector<std::string> UsingFields;
  std::unique_ptr<TZDBExpression> SearchCondition;
  std::unique_ptr<TZDBSQLUnion> SubQuery;
  // A plain table read with one more column, kAORecordIdColumn, that identifies each record
  // (a statement that changes the records a query selects finds them by it).
  bool WithRecordId = false;
};

}  // namespace veltra
