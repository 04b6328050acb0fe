/*
 * Gives a subquery's result the shape of a table under an alias: the constructor copies its
 * visible columns' info, Execute copies each row's leading visible values into new rows, and
 * batches pass through unchanged.
 */
#include "engine/query/ao_derived.h"

namespace veltra {

// --- Derived table -------------------------------------------------------------------------

TZDBAODerived::TZDBAODerived(std::unique_ptr<TZDBAO> Query, const std::string& Alias) {
  const int32_t visible = Query->VisibleCount();
  for (int32_t i = 0; i < visible; ++i) {
    TZDBColumnInfo c = Query->Columns()[static_cast<size_t>(i)];
    c.FieldName = c.Name;
    c.ExactType = c.HasExactType();
    c.TableName.clear();
    c.TableAlias = Alias;
    FResult.Columns.push_back(std::move(c));
  }
  // Moved in last, since the loop above still reads Query.
  FLeftAO = std::move(Query);
}

void TZDBAODerived::Execute() {
  FLeftAO->Execute();
  FResult.Rows.clear();
  const int32_t width = FResult.Width();
  for (const TZDBRowValues& src : FLeftAO->FResult.Rows) {
    TZDBRowValues row = FResult.NewRow();
    // Copies only the first Width values, so hidden columns past them are dropped.
    CopyRowValues(row.get(), src.get(), width);
    FResult.Rows.push_back(std::move(row));
  }
}

void TZDBAODerived::ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume) {
  // The subquery's rows are this operator's: its visible columns come first in them.
  FResult.Rows.clear();
  FLeftAO->ExecuteInBatches(BatchRows, Consume);
}

}  // namespace veltra
