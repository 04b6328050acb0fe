/*
 * Looks up columns within one query scope, reads a bound column's value from the scope's current
 * row, and copies values into an arena of blocks that grow as needed. A column node keeps the
 * scope pointer and an index, not a copy of the row, so it reads whichever row the scope points at
 * when it is evaluated. Row must be set before then. Arena copies stay in place until Clear frees
 * every block.
 */
#include "engine/query/query_scope.h"

#include <algorithm>
#include <cstring>

#include "engine/core/zdb_exception.h"
#include "platform/text/collation.h"
#include "platform/text/format.h"

namespace veltra {

// A table alias hides the table name: a column of a table aliased as o answers to o but not to the
// table's own name.
bool QualifierMatches(const TZDBColumnInfo& Column, const std::string& Qualifier) {
  if (!Column.TableAlias.empty()) return SameText(Column.TableAlias, Qualifier);
  return !Column.TableName.empty() && SameText(Column.TableName, Qualifier);
}

void TZDBValueArena::Store(TZDBVariant& Target, const TZDBVariant& Source) {
  // A null takes no arena space; only its type is kept.
  if (Source.IsNull()) {
    Target.Clear(Source.DataType());
    return;
  }
  const size_t n = static_cast<size_t>(Source.DataSize());
  uint8_t* p = Allocate(n);
  if (n > 0) std::memcpy(p, Source.pData(), n);
  Target.SetData(p, static_cast<int32_t>(n), Source.DataType(), false);
}

uint8_t* TZDBValueArena::Allocate(size_t Size) {
  // Rounded up to a multiple of 8, so 13 bytes take 16 and 0 bytes take 0.
  const size_t aligned = (Size + 7) & ~size_t{7};
  // Earlier blocks are kept when a new one starts, so pointers handed out before stay valid until
  // Clear.
  if (FBlocks.empty() || FUsed + aligned > FSize) {
    // Blocks start small and double up to 64 KB: a statement that reads a few rows (a point
    // lookup, a join of small tables) should not pay for large blocks. Their bytes are always
    // written before they are read, so they are not cleared.
    const size_t next = FBlocks.empty() ? size_t{4} * 1024 : std::min(FSize * 2, kMaxBlock);
    // A value larger than the next block size gets a block of exactly its own rounded size.
    FSize = std::max(next, aligned);
    FBlocks.emplace_back(new uint8_t[FSize]);
    FUsed = 0;
  }
  uint8_t* p = FBlocks.back().get() + FUsed;
  FUsed += aligned;
  return p;
}

void TZDBValueArena::Clear() {
  FBlocks.clear();
  FUsed = FSize = 0;
}

void CopyRowValues(TZDBVariant* Target, const TZDBVariant* Source, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) Target[i].Assign(Source[i], true);
}

int32_t TZDBQueryScope::Find(const std::string& Qualifier, const std::string& Name,
                             int32_t AmbiguousCode) const {
  int32_t found = -1;
  for (size_t i = 0; i < FColumns.size(); ++i) {
    const TZDBColumnInfo& c = FColumns[i];
    // A name matches a column's Name, or, only with a qualifier, its FieldName as well, so t.f
    // also finds a column of t that was renamed from field f.
    if (!SameText(c.Name, Name) &&
        !(c.FieldName.size() && SameText(c.FieldName, Name) && !Qualifier.empty()))
      continue;
    if (!Qualifier.empty() && !QualifierMatches(c, Qualifier)) continue;
    // Merged columns answer only to qualified names.
    if (Qualifier.empty() && c.Merged) continue;
    // The scan goes on past the first match so that a second match throws the caller's ambiguity
    // code.
    if (found >= 0) {
      const std::string name = Qualifier.empty() ? Name : Qualifier + "." + Name;
      throw EZDBException(AmbiguousCode, "Ambiguous field reference to '%s'", {name});
    }
    found = static_cast<int32_t>(i);
  }
  return found;
}

TZDBExprNodeColumn::TZDBExprNodeColumn(const TZDBQueryScope* Scope, int32_t Index)
    : LScope(Scope), FIndex(Index) {}

std::unique_ptr<TZDBExprNode> TZDBExprNodeColumn::Clone() const {
  auto n = std::make_unique<TZDBExprNodeColumn>(LScope, FIndex);
  CopyBaseTo(*n);
  return n;
}

TZDBVariant& TZDBExprNodeColumn::GetDataValue() {
  // Evaluation before the scope has a current row raises 30196.
  if (LScope->Row == nullptr) throw EZDBException(30196, "Dataset and AO not assigned");
  Value.Assign(LScope->Row[FIndex], false);
  return Value;
}

TZDBAdvancedFieldType TZDBExprNodeColumn::GetDataType() {
  return LScope->Columns()[static_cast<size_t>(FIndex)].Type;
}

int32_t TZDBExprNodeColumn::GetDataSize() {
  return LScope->Columns()[static_cast<size_t>(FIndex)].Size;
}

int32_t TZDBExprNodeColumn::GetPrecision() {
  return LScope->Columns()[static_cast<size_t>(FIndex)].Precision;
}

}  // namespace veltra
