// The operators of a SELECT block over its source.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/query/ao.h"

namespace veltra {

// An output column of a SELECT block: an expression bound to the block's scope.
struct TZDBOutputColumn {
  std::unique_ptr<TZDBExprNode> Expr;
};

class TZDBAOTableExpr : public TZDBAO {
 public:
  TZDBAOTableExpr(std::unique_ptr<TZDBAO> Source, TZDBQueryScope* Outer);
  void Execute() override;
  TZDBQueryScope& Scope() { return *FScope; }
  void SetFilter(std::unique_ptr<TZDBExprNode> Filter) { FFilter = std::move(Filter); }
  bool HasFilter() const { return FFilter != nullptr; }
  void AddOutput(TZDBColumnInfo Column, std::unique_ptr<TZDBExprNode> Expr);
  bool CanStream() const override { return FLeftAO->CanStream(); }
  void ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume) override;
  // The bound expressions (filter, outputs) for the planner's inspection.
  const TZDBExprNode* Filter() const { return FFilter.get(); }
  const std::vector<std::unique_ptr<TZDBExprNode>>& Outputs() const { return FOutputs; }

 private:
  std::unique_ptr<TZDBQueryScope> FScope;
  std::unique_ptr<TZDBExprNode> FFilter;
  std::vector<std::unique_ptr<TZDBExprNode>> FOutputs;
  TZDBValueArena FValues;  // the bytes of the computed values of the rows
  // Appends the rows the source rows give (filtered, computed) to FResult.Rows.
  void Consume(const std::vector<TZDBRowValues>& Source);
  // For an output that is a column of the source, its number (-1 for a computed one): such
  // values are linked to the source's row, which lives as long as this operator's rows do
  // (a parent that keeps rows across executions of this subtree copies them).
  std::vector<int32_t> FDirect;
};

class TZDBAOGroupBy : public TZDBAO {
 public:
  TZDBAOGroupBy(std::unique_ptr<TZDBAO> Source, TZDBQueryScope* Outer);
  void Execute() override;
  TZDBQueryScope& Scope() { return *FScope; }
  void SetFilter(std::unique_ptr<TZDBExprNode> Filter) { FFilter = std::move(Filter); }
  void SetHaving(std::unique_ptr<TZDBExprNode> Having) { FHaving = std::move(Having); }
  void AddGroupField(int32_t ColumnNo) { FGroupFields.push_back(ColumnNo); }
  void AddOutput(TZDBColumnInfo Column, std::unique_ptr<TZDBExprNode> Expr);
  // True when the only aggregates are COUNT(*) and nothing filters the source: the count is
  // taken from the source's record count.
  void SetCountFromRecordCount(bool Value) { FCountAllOnly = Value; }
  const TZDBExprNode* Filter() const { return FFilter.get(); }
  const TZDBExprNode* Having() const { return FHaving.get(); }
  const std::vector<std::unique_ptr<TZDBExprNode>>& Outputs() const { return FOutputs; }
  const std::vector<int32_t>& GroupFields() const { return FGroupFields; }

 private:
  std::unique_ptr<TZDBQueryScope> FScope;
  std::unique_ptr<TZDBExprNode> FFilter;
  std::unique_ptr<TZDBExprNode> FHaving;
  std::vector<int32_t> FGroupFields;
  std::vector<std::unique_ptr<TZDBExprNode>> FOutputs;
  bool FCountAllOnly = false;
  // The whole input as one group, folded in batch by batch.
  void ExecuteStreamed();
};

}  // namespace veltra
