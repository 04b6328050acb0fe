// TZDBAOKeyLookup: the rows of its input (a table, read once and kept) whose key columns equal
// the values of expressions over the enclosing query's current row: the correlated equalities
// of a subquery (`WHERE o.Fornitore = f.Fornitore`). The input's rows are put into a hash of
// their byte keys once; each execution evaluates the outer expressions and passes on only the
// rows of that key, instead of every row to a filter. A NULL outer value passes no row. Where
// the values have no byte form, or the outer value's kind differs from the column's, every
// row passes: the planner leaves the equality in the block's filter, which decides exactly.
// When the input is a table that can seek a key column through an index (SetSeek), a
// statement that holds its tables (TZDBStatementTableHold) reads instead, for each execution,
// only the table's records with the key's values, through an index range bound to them
// (TZDBAOTable::ReadBound); the whole table is read and hashed only outside such a statement.
// Its columns are the input's; values link to the input's rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/query/ao.h"
#include "engine/query/select_row_keys.h"

namespace veltra {

class TZDBAOKeyLookup : public TZDBAO {
 public:
  explicit TZDBAOKeyLookup(std::unique_ptr<TZDBAO> Input);
  void Execute() override;
  // The input's column ColumnNo must equal Value (bound to the enclosing query's scopes).
  void AddKey(int32_t ColumnNo, std::unique_ptr<TZDBExprNode> Value);
  int64_t EstimatedBytes() const override { return FLeftAO->EstimatedBytes(); }
  // The input table was given the key equalities (TZDBAOTable::AddOuterCondition, in the
  // order of AddKey) and an index serves one of them.
  void SetSeek(bool Seek) { FSeek = Seek; }
  // The key columns and the expressions of their values, in the order of AddKey.
  size_t KeyCount() const { return FColumns.size(); }
  int32_t KeyColumn(size_t k) const { return FColumns[k]; }
  TZDBExprNode& KeyValue(size_t k) const { return *FValues[k]; }
  // The input table was given the key equalities and an index serves one of them, whatever
  // the sizes say (SetSeek follows the sizes as well).
  void SetSeekable(bool Seekable) { FSeekable = Seekable; }
  bool Seekable() const { return FSeekable; }
  // What one seek costs, in records of a whole read of the table (measured against the walk
  // that folds each record, ao_correlated_fold.h): the planner seeks only when the enclosing
  // query's rows times this stay under the table's records. Tests set it to 0 (seek wherever
  // an index allows) or very high (never seek).
  static int64_t SeekCostRows();
  static void SetSeekCostRows(int64_t Rows);
  // How many reads sought an index for values known only while the statement runs (a
  // lookup's keys, a table's IN values), since the program started; NoteSeek counts one.
  static uint64_t SeekCount();
  static void NoteSeek();

 private:
  void BuildHash();

  std::vector<int32_t> FColumns;
  std::vector<std::unique_ptr<TZDBExprNode>> FValues;
  std::unique_ptr<TZDBVariant[]> FProbe;
  std::vector<int32_t> FProbeColumns;
  std::string FProbeKey;
  // The hash over the input's rows as last built (rebuilt when the input's rows change).
  TZDBSelectRowKeys FKeys;
  std::unordered_map<std::string_view, std::vector<uint32_t>> FHash;
  const void* FHashedRows = nullptr;
  size_t FHashedCount = 0;
  bool FHashBuilt = false;
  bool FUsable = false;
  bool FSeek = false;
  bool FSeekable = false;
};

}  // namespace veltra
