// TZDBAOBlock: the plan operator of one SELECT block over its source (a table, a join or a
// derived table). Its expressions (the WHERE remainder that no table took, the select list,
// HAVING) are bound to Scope(), whose columns are the source's visible columns; it produces
// one row per passing source row (TZDBAOTableExpr) or per group (TZDBAOGroupBy). The planner
// builds either through this one interface.
//  - TZDBAOTableExpr: the filter and the computed select list over each source row; a
//    select item that is a plain source column links to the source's value.
//  - TZDBAOGroupBy: groups of source rows equal on the group fields (NULLs form one group;
//    without group fields the whole input is one group and exactly one row comes out), the
//    aggregates over each group, and HAVING over the groups.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/query/ao.h"

namespace veltra {

class TZDBAOCorrelatedFold;
class TZDBAOKeyLookup;

class TZDBAOBlock : public TZDBAO {
 public:
  TZDBQueryScope& Scope() { return *FScope; }
  void SetFilter(std::unique_ptr<TZDBExprNode> Filter) { FFilter = std::move(Filter); }
  bool HasFilter() const { return FFilter != nullptr; }
  // Appends an output column computed by Expr (bound to Scope()).
  virtual void AddOutput(TZDBColumnInfo Column, std::unique_ptr<TZDBExprNode> Expr);
  // Every bound expression of the block (filter, outputs, HAVING), for the planner's
  // inspection; null entries stand for a missing filter or HAVING.
  virtual std::vector<const TZDBExprNode*> Expressions() const;
  // The source columns the block reads besides those its expressions read.
  virtual std::vector<int32_t> KeyColumns() const { return {}; }

 protected:
  TZDBAOBlock(std::unique_ptr<TZDBAO> Source, TZDBQueryScope* Outer);

  std::unique_ptr<TZDBQueryScope> FScope;
  std::unique_ptr<TZDBExprNode> FFilter;
  std::vector<std::unique_ptr<TZDBExprNode>> FOutputs;
};

class TZDBAOTableExpr : public TZDBAOBlock {
 public:
  TZDBAOTableExpr(std::unique_ptr<TZDBAO> Source, TZDBQueryScope* Outer)
      : TZDBAOBlock(std::move(Source), Outer) {}
  void Execute() override;
  void AddOutput(TZDBColumnInfo Column, std::unique_ptr<TZDBExprNode> Expr) override;
  bool CanStream() const override { return FLeftAO->CanStream(); }
  void ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume) override;

 private:
  TZDBValueArena FValues;  // the bytes of the computed values of the rows
  // Appends the rows the source rows give (filtered, computed) to FResult.Rows.
  void Consume(const std::vector<TZDBRowValues>& Source);
  // For an output that is a column of the source, its number (-1 for a computed one): such
  // values are linked to the source's row, which lives as long as this operator's rows do
  // (a parent that keeps rows across executions of this subtree copies them).
  std::vector<int32_t> FDirect;
};

class TZDBAOGroupBy : public TZDBAOBlock {
 public:
  TZDBAOGroupBy(std::unique_ptr<TZDBAO> Source, TZDBQueryScope* Outer);
  ~TZDBAOGroupBy() override;
  void Execute() override;
  // The source is Lookup, and the filter holds only Lookup's key equalities (each true
  // exactly when the keys are equal): each execution then folds the rows of its keys
  // straight from the table's records where it can (TZDBAOCorrelatedFold). False when the
  // aggregates do not allow it.
  bool FoldOver(TZDBAOKeyLookup& Lookup);
  void SetHaving(std::unique_ptr<TZDBExprNode> Having) { FHaving = std::move(Having); }
  void AddGroupField(int32_t ColumnNo) { FGroupFields.push_back(ColumnNo); }
  // True when the only aggregates are COUNT(*) and nothing filters the source: the count is
  // taken from the source's record count.
  void SetCountFromRecordCount(bool Value) { FCountAllOnly = Value; }
  std::vector<const TZDBExprNode*> Expressions() const override;
  // The group fields.
  std::vector<int32_t> KeyColumns() const override { return FGroupFields; }

 private:
  std::unique_ptr<TZDBExprNode> FHaving;
  std::vector<int32_t> FGroupFields;
  bool FCountAllOnly = false;
  std::unique_ptr<TZDBAOCorrelatedFold> FFold;
  // A group's steps: its aggregates started, a row folded in (the scope's row), and its
  // output row added unless HAVING refuses it (Representative: the row its non-aggregate
  // outputs read).
  void StartGroup();
  void Accumulate(const TZDBVariant* Row);
  void FinishGroup(const TZDBVariant* Representative);
  // The same for a group with outputs of its own (the hashed grouping's copies).
  void FinishGroupWith(const TZDBVariant* Representative,
                       std::vector<std::unique_ptr<TZDBExprNode>>& Outputs, TZDBExprNode* Having);
  // The groups folded as the input streams by, each with its own copies of the outputs, found
  // by the byte key of its group columns; memory in the number of groups. False, with nothing
  // produced, when that does not apply (subqueries in the outputs, values without byte keys)
  // or the groups outgrow the sort's memory bound: the input is then read again otherwise.
  bool ExecuteHashed();
  // The whole input as one group, folded in batch by batch.
  void ExecuteStreamed();
  // Whether the groups are made from the input sorted as it streams by (through runs on disk
  // past the sort's memory bound) rather than from the whole input held in memory: for an
  // input that can stream, may outgrow the bound, and whose group columns have byte keys.
  bool SortsStreamed() const;
  void ExecuteSorted();
};

}  // namespace veltra
