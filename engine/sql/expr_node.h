// TZDBExprNode: one node of an expression tree. A node owns its children and the value it
// computed last (`Value`); GetDataValue computes that value afresh from the children. The base
// carries what every node kind shares: binding to a cursor and a record buffer, aggregate
// driving, result typing, and the index-condition questions the cursor's planner asks of the
// comparisons of a top-level conjunction. A tree is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/core/variant.h"
#include "engine/index/btree_controller.h"
#include "engine/sql/data_operator.h"

namespace veltra {

class TZDBCursor;
class TZDBIndexDef;
class TZDBScanSearchCondition;
class TZDBCursorExpression;
class TZDBExprNodeField;

// What a comparison (or IS [NOT] NULL) of the top-level conjunction says about one field of
// its cursor's table, read as "field Condition Key" on an ascending index column.
struct TZDBIndexTerm {
  TZDBExprNodeField* Field = nullptr;  // the compared field (bound to the table's cursor)
  TZDBSearchCondition Condition = scNone;
  const TZDBVariant* Key = nullptr;  // the constant; null for a NULL key
  bool CaseInsensitive = false;      // the comparison ignores case (string fields)
  // The index scan yields exactly the records the node accepts, so the node may leave the
  // evaluation while the scan runs. Otherwise the scan yields a superset and the node stays.
  bool Exact = true;
};

class TZDBExprNode {
 public:
  explicit TZDBExprNode(TZDBDataOperator Operator = doUNDEFINED);
  virtual ~TZDBExprNode();
  TZDBExprNode(const TZDBExprNode&) = delete;
  TZDBExprNode& operator=(const TZDBExprNode&) = delete;

  // A deep copy of the tree below this node with the same settings and bindings; the last
  // value and aggregate state are not copied.
  virtual std::unique_ptr<TZDBExprNode> Clone() const = 0;

  // Called once the tree is bound (to a cursor); the base prepares every child.
  virtual void Prepare();
  // Computes `Value` afresh and returns it.
  virtual TZDBVariant& GetDataValue() = 0;

  // Aggregates: whether the tree holds one (any child), whether this is COUNT(*); Init before a
  // group, Accumulate once per record, SetCountAll when COUNT(*) is known without reading. The
  // base passes each call to its children.
  virtual bool IsAggregated() const;
  virtual bool IsAggregatedCountAll() const;
  virtual void Init();
  virtual void Accumulate();
  virtual void SetCountAll(int64_t RecordCount);

  // Binds field references to the cursor whose records supply their values (ParentCursor:
  // the outer query's cursor for correlated references; may be null). The base recurses.
  virtual void AssignCursor(TZDBCursor* Cursor, TZDBCursor* ParentCursor);
  // The record buffer field references read (of the cursor's table, or of the parent cursor's
  // when ApplyToParentQueryFields). The base recurses.
  virtual void AssignCursorBuffer(const uint8_t* Buffer, bool ApplyToParentQueryFields);

  // Result typing: the advanced type, the size in bytes (characters for strings), the
  // precision. The base folds the children's types with the common-type rule (30283 when
  // there is none or no child), sizes to the largest child, and precision 0.
  virtual TZDBAdvancedFieldType GetDataType();
  virtual int32_t GetDataSize();
  virtual int32_t GetPrecision();

  // --- Index scan conditions -----------------------------------------------------------------
  // What this node proves about one field, if it is a usable comparison: term No of the
  // terms it offers (BETWEEN offers two bounds); the base none.
  virtual bool GetIndexTerm(TZDBIndexTerm& Term, int32_t No = 0);
  // Appends the index conditions this node makes on column 0 of the index (one per term);
  // false when it cannot use it.
  bool AddAsIndexScanCondition(std::vector<std::unique_ptr<TZDBScanSearchCondition>>& Conditions,
                               const TZDBIndexDef& IndexDef, TZDBCursorExpression* Expression);
  // Extends an equality condition on a multi-column index by this node's equality on the next
  // column; false when it cannot.
  bool ExtendIndexScanCondition(TZDBScanSearchCondition& Condition, const TZDBIndexDef& IndexDef,
                                TZDBCursorExpression* Expression);

  // --- Tree ----------------------------------------------------------------------------------
  void AddChild(std::unique_ptr<TZDBExprNode> Child);
  int32_t ChildCount() const { return static_cast<int32_t>(Children.size()); }
  TZDBExprNode* Child(int32_t Index) const { return Children[Index].get(); }
  // Takes a child out of the tree and hands it to the caller.
  std::unique_ptr<TZDBExprNode> ExtractChild(int32_t Index);
  // An upper bound of the height of the tree below this node (1 for a leaf), kept as children
  // are added; the parser bounds it so that evaluation cannot exhaust the stack.
  int32_t Height() const { return FHeight; }

  std::vector<std::unique_ptr<TZDBExprNode>> Children;
  TZDBDataOperator Operator;
  TZDBVariant Value;
  bool FCaseInsensitive = false;
  bool FPartialKey = false;
  // While above 0 the node is guaranteed by an index scan and counts as true.
  int32_t FExtracted = 0;

 protected:
  // Copies operator, flags and clones of the children into a new node of the same kind.
  void CopyBaseTo(TZDBExprNode& Target) const;

 private:
  bool CanUseIndexTerm(const TZDBIndexTerm& Term, int32_t IndexColumnNo,
                       TZDBSearchCondition& Condition, int32_t SessionID,
                       const TZDBIndexDef& IndexDef) const;

  int32_t FHeight = 1;
};

// Raises 30283 "Cannot determine expression type".
[[noreturn]] void RaiseCannotDetermineType(int32_t Code = 30283);

}  // namespace veltra
