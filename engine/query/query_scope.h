// The rows operators pass between them and the scopes expressions read them through.
// TZDBColumnInfo describes one column (its name, the table name and alias it comes from, its
// type); TZDBRowSet holds columns and rows of owned values. TZDBQueryScope is the name space of
// one SELECT block (or one join's ON condition): its columns, its current row, and the scope of
// the enclosing query for correlated references. TZDBExprNodeColumn is the expression leaf a
// field reference becomes once resolved: it reads one value of its scope's current row.
// Scopes do not own rows; a plan keeps its scopes at fixed addresses while it lives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/variant.h"
#include "engine/sql/expr_node.h"

namespace veltra {

struct TZDBColumnInfo {
  std::string Name;        // the column's name (unique within a result)
  std::string FieldName;   // the field it shows, for a plain field column
  std::string TableName;   // the stored table it comes from ("" for computed columns)
  std::string TableAlias;  // the alias of the table or derived table it comes from
  TZDBAdvancedFieldType Type = aftUnknown;
  int32_t Size = 0;
  int32_t Precision = 0;
  int32_t SourceNo = -1;  // the FROM item it comes from, while planning a block
  // The right-hand copy of a USING or NATURAL join column: an unqualified name means the
  // left-hand one, so only a qualified name reaches it.
  bool Merged = false;
  // Every value is of Type though the column is no stored field's (a set operation's column
  // whose two sides are stored fields of that one type).
  bool ExactType = false;
  // Whether every value of the column is known to be of Type: a stored field's, or ExactType.
  bool HasExactType() const {
    return Type != aftUnknown && (ExactType || (!TableName.empty() && !FieldName.empty()));
  }
};

// True when Qualifier names the column's table: its alias when it has one, else its name.
bool QualifierMatches(const TZDBColumnInfo& Column, const std::string& Qualifier);

using TZDBRowValues = std::unique_ptr<TZDBVariant[]>;

struct TZDBRowSet {
  std::vector<TZDBColumnInfo> Columns;
  std::vector<TZDBRowValues> Rows;
  int32_t Width() const { return static_cast<int32_t>(Columns.size()); }
  TZDBRowValues NewRow() const { return TZDBRowValues(new TZDBVariant[Columns.size()]); }
};

// Holds the bytes of many values in a few large blocks, so that an operator reading thousands
// of rows makes no heap allocation per value: a stored value links to its bytes here. The
// values must not outlive the arena.
class TZDBValueArena {
 public:
  // Target becomes a linked copy of Source (NULL stays NULL, with Source's type).
  void Store(TZDBVariant& Target, const TZDBVariant& Source);
  // Size bytes that stay valid until Clear (8-byte aligned).
  uint8_t* Allocate(size_t Size);
  void Clear();

 private:
  static constexpr size_t kMaxBlock = size_t{64} * 1024;
  std::vector<std::unique_ptr<uint8_t[]>> FBlocks;
  size_t FUsed = 0, FSize = 0;
};

// Copies Count values (owned copies).
void CopyRowValues(TZDBVariant* Target, const TZDBVariant* Source, int32_t Count);

class TZDBQueryScope {
 public:
  TZDBQueryScope(TZDBQueryScope* Parent, std::vector<TZDBColumnInfo> Columns)
      : LParent(Parent), FColumns(std::move(Columns)) {}

  TZDBQueryScope* Parent() const { return LParent; }
  // 0 for the outermost query's scopes, one more for each enclosing query.
  int32_t Level() const { return LParent != nullptr ? LParent->Level() + 1 : 0; }
  const std::vector<TZDBColumnInfo>& Columns() const { return FColumns; }
  // The number of the column of this scope named Name (and matching Qualifier when given); -1
  // when none. A name that more than one column answers to is ambiguous: AmbiguousCode
  // (10404 or 10405) "Ambiguous field reference to '%s'".
  int32_t Find(const std::string& Qualifier, const std::string& Name,
               int32_t AmbiguousCode = 10404) const;

  const TZDBVariant* Row = nullptr;
  // About how many rows the scope's query reads (its FROM item's records, when it is one
  // table), so about how often a correlated subquery in it runs; -1 when unknown.
  int64_t EstimatedRows = -1;

 private:
  TZDBQueryScope* LParent;
  std::vector<TZDBColumnInfo> FColumns;
};

class TZDBExprNodeColumn : public TZDBExprNode {
 public:
  TZDBExprNodeColumn(const TZDBQueryScope* Scope, int32_t Index);
  std::unique_ptr<TZDBExprNode> Clone() const override;
  // The value of the scope's current row (linked, not copied); no row: 30196.
  TZDBVariant& GetDataValue() override;
  TZDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  int32_t GetPrecision() override;

  const TZDBQueryScope* Scope() const { return LScope; }
  int32_t Index() const { return FIndex; }

 private:
  const TZDBQueryScope* LScope;
  int32_t FIndex;
};

}  // namespace veltra
