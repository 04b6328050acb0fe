/*
 * Turns a block's source rows into its own rows. The constructor binds the block's scope to the
 * source's visible columns. AddOutput notes for each output whether it links straight to a source
 * column. Execute runs the source whole; ExecuteInBatches forwards batches. Both pass rows through
 * Consume, which sets the scope's row, filters, then links or computes each output.
 */
#include "engine/query/ao_block.h"

namespace veltra {

// --- Block ---------------------------------------------------------------------------------

TZDBAOBlock::TZDBAOBlock(std::unique_ptr<TZDBAO> Source, TZDBQueryScope* Outer) {
  // Columns past VisibleCount only sort the source, so expressions cannot bind to them.
  FScope = std::make_unique<TZDBQueryScope>(
      Outer, std::vector<TZDBColumnInfo>(Source->Columns().begin(),
                                         Source->Columns().begin() + Source->VisibleCount()));
  FLeftAO = std::move(Source);
}

void TZDBAOBlock::AddOutput(TZDBColumnInfo Column, std::unique_ptr<TZDBExprNode> Expr) {
  FResult.Columns.push_back(std::move(Column));
  FOutputs.push_back(std::move(Expr));
}

std::vector<const TZDBExprNode*> TZDBAOBlock::Expressions() const {
  std::vector<const TZDBExprNode*> exprs{FFilter.get()};
  for (const auto& e : FOutputs) exprs.push_back(e.get());
  return exprs;
}

// --- Table expression ----------------------------------------------------------------------

void TZDBAOTableExpr::AddOutput(TZDBColumnInfo Column, std::unique_ptr<TZDBExprNode> Expr) {
  auto* column = dynamic_cast<TZDBExprNodeColumn*>(Expr.get());
  // A column of an outer scope reads another row, so only this scope's columns link directly.
  FDirect.push_back(column != nullptr && column->Scope() == FScope.get() ? column->Index() : -1);
  TZDBAOBlock::AddOutput(std::move(Column), std::move(Expr));
}

void TZDBAOTableExpr::Execute() {
  FLeftAO->Execute();
  FResult.Rows.clear();
  FValues.Clear();
  Consume(FLeftAO->FResult.Rows);
}

void TZDBAOTableExpr::ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Hand) {
  FResult.Rows.clear();
  // A select list of the source's leading columns in their order, without a filter, takes the
  // source's rows as they are: the consumer reads the first columns of each.
  bool same = !FFilter;
  // FDirect {0,1} passes batches through unchanged; {1,0} or {0,-1} goes through Consume.
  for (size_t i = 0; i < FDirect.size() && same; ++i) same = FDirect[i] == static_cast<int32_t>(i);
  try {
    FLeftAO->ExecuteInBatches(BatchRows, [&](std::vector<TZDBRowValues>& Source) {
      if (same) {
        Hand(Source);
        return;
      }
      Consume(Source);
      Hand(FResult.Rows);
      // Keeps memory to one batch: rows and their computed bytes go once handed over.
      FResult.Rows.clear();
      FValues.Clear();
    });
  } catch (...) {
    FResult.Rows.clear();
    FValues.Clear();
    throw;
  }
}

void TZDBAOTableExpr::Consume(const std::vector<TZDBRowValues>& Source) {
  const int32_t n = FResult.Width();
  for (const TZDBRowValues& src : Source) {
    FScope->Row = src.get();
    if (FFilter) {
      TZDBVariant& v = FFilter->GetDataValue();
      // NULL and false both drop the row.
      if (v.IsNull() || !v.AsBoolean()) continue;
    }
    TZDBRowValues row = FResult.NewRow();
    for (int32_t i = 0; i < n; ++i) {
      const int32_t direct = FDirect[static_cast<size_t>(i)];
      if (direct >= 0)
        row[i].Assign(src[direct], false);
      else
        FValues.Store(row[i], FOutputs[static_cast<size_t>(i)]->GetDataValue());
    }
    FResult.Rows.push_back(std::move(row));
  }
  // Leaves no scope row pointing into a batch that is about to go.
  FScope->Row = nullptr;
}

}  // namespace veltra
