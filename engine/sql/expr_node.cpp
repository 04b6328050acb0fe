/*
 * Implements the behaviour that all expression-tree nodes share. Most virtual calls recurse into
 * the children, typing folds the children's types, and AddChild keeps the height bound current.
 * The second half turns a node's index terms into scan conditions. AddAsIndexScanCondition creates
 * one condition per usable term on the index's first column. ExtendIndexScanCondition appends an
 * equality on the next column to an existing equality condition. Both check the term with
 * CanUseIndexTerm and write the key into a key record buffer through StoreKey. Exact terms record
 * their expression and node on the condition.
 */
#include "engine/sql/expr_node.h"

#include <algorithm>

#include "engine/core/zdb_exception.h"
#include "engine/sql/expr_node_value.h"
#include "engine/tables/cursor.h"
#include "engine/tables/index_def.h"
#include "engine/tables/search_condition.h"
#include "platform/text/collation.h"

namespace veltra {

void RaiseCannotDetermineType(int32_t Code) {
  throw EZDBException(Code, "Cannot determine expression type");
}

TZDBExprNode::TZDBExprNode(TZDBDataOperator Operator) : Operator(Operator) {}

TZDBExprNode::~TZDBExprNode() = default;

void TZDBExprNode::CopyBaseTo(TZDBExprNode& Target) const {
  Target.Operator = Operator;
  Target.FCaseInsensitive = FCaseInsensitive;
  Target.FPartialKey = FPartialKey;
  // Children are cloned one at a time through AddChild, so the target's height is rebuilt from the
  // clones rather than copied.
  for (const auto& c : Children) Target.AddChild(c->Clone());
}

void TZDBExprNode::Prepare() {
  for (auto& c : Children) c->Prepare();
}

bool TZDBExprNode::IsAggregated() const {
  return std::any_of(Children.begin(), Children.end(),
                     [](const auto& c) { return c->IsAggregated(); });
}

bool TZDBExprNode::IsAggregatedCountAll() const { return false; }

void TZDBExprNode::Init() {
  for (auto& c : Children) c->Init();
}

void TZDBExprNode::Accumulate() {
  for (auto& c : Children) c->Accumulate();
}

void TZDBExprNode::SetCountAll(int64_t RecordCount) {
  for (auto& c : Children) c->SetCountAll(RecordCount);
}

void TZDBExprNode::AssignCursor(TZDBCursor* Cursor, TZDBCursor* ParentCursor) {
  for (auto& c : Children) c->AssignCursor(Cursor, ParentCursor);
}

void TZDBExprNode::AssignCursorBuffer(const uint8_t* Buffer, bool ApplyToParentQueryFields) {
  for (auto& c : Children) c->AssignCursorBuffer(Buffer, ApplyToParentQueryFields);
}

TZDBAdvancedFieldType TZDBExprNode::GetDataType() {
  // A node without children has no type to fold, so it raises 30283, the default code.
  if (Children.empty()) RaiseCannotDetermineType();
  TZDBAdvancedFieldType t = Children[0]->GetDataType();
  // The fold runs left to right, t = common(common(c0, c1), c2) and so on; it stops at the first
  // step that yields aftUnknown.
  for (size_t i = 1; i < Children.size(); ++i) {
    t = CommonAdvancedFieldType(t, Children[i]->GetDataType(), false);
    if (t == aftUnknown) break;
  }
  if (t == aftUnknown) RaiseCannotDetermineType();
  return t;
}

int32_t TZDBExprNode::GetDataSize() {
  int32_t size = 0;
  for (auto& c : Children) size = std::max(size, c->GetDataSize());
  return size;
}

int32_t TZDBExprNode::GetPrecision() { return 0; }

void TZDBExprNode::AddChild(std::unique_ptr<TZDBExprNode> Child) {
  // The height only ever grows, and ExtractChild does not lower it, which is why Height is an
  // upper bound.
  FHeight = std::max(FHeight, Child->FHeight + 1);
  Children.push_back(std::move(Child));
}

std::unique_ptr<TZDBExprNode> TZDBExprNode::ExtractChild(int32_t Index) {
  std::unique_ptr<TZDBExprNode> c = std::move(Children[Index]);
  Children.erase(Children.begin() + Index);
  return c;
}

// --- Index scan conditions -----------------------------------------------------------------

bool TZDBExprNode::GetIndexTerm(TZDBIndexTerm&, int32_t) { return false; }

namespace {

// On a descending index column the key order is reversed, so a range on the field maps to the
// opposite range on the key. For example, field > k becomes scLower, while equality is unchanged.
TZDBSearchCondition InIndexDirection(TZDBSearchCondition c, bool descending) {
  if (!descending) return c;
  switch (c) {
    case scGreater:
      return scLower;
    case scLower:
      return scGreater;
    case scGreaterEqual:
      return scLowerEqual;
    case scLowerEqual:
      return scGreaterEqual;
    default:
      return c;
  }
}

// The term's key stored into the field of a key record buffer of the field's cursor.
void StoreKey(const TZDBIndexTerm& Term, uint8_t* KeyBuffer) {
  TZDBCursor* cursor = Term.Field->Cursor();
  // A missing key and a NULL key both store NULL into the field of the key buffer.
  if (Term.Key == nullptr || Term.Key->IsNull()) {
    TZDBVariant null_value;
    cursor->SetFieldValue(null_value, Term.Field->FieldNo(), true, KeyBuffer);
  } else {
    cursor->SetFieldValue(*Term.Key, Term.Field->FieldNo(), true, KeyBuffer);
  }
}

}  // namespace

bool TZDBExprNode::CanUseIndexTerm(const TZDBIndexTerm& Term, int32_t IndexColumnNo,
                                   TZDBSearchCondition& Condition, int32_t SessionID,
                                   const TZDBIndexDef& IndexDef) const {
  // An index without columns is an error; IS NULL and IS NOT NULL terms raise it with a different
  // code.
  if (IndexDef.ColumnCount() == 0)
    throw EZDBException(Operator == doISNULL || Operator == doISNOTNULL ? 20254 : 20057,
                        "Invalid index for search");
  if (IndexColumnNo < 0 || IndexColumnNo >= IndexDef.ColumnCount()) return false;
  // A temporary index is used only by the session that owns it.
  if (IndexDef.Temporary() && IndexDef.SessionID() != SessionID) return false;
  const TZDBIndexColumn& column = IndexDef.GetIndexColumn(IndexColumnNo);
  const TZDBFieldDef& field = Term.Field->FieldDef();
  if (!SameText(column.FieldName, field.Name())) return false;
  if (field.IsBlob()) return false;
  const bool null_key = Term.Key == nullptr || Term.Key->IsNull();
  // A string key fits only an index column with the same case setting. A NULL key has no
  // characters, so for it the case setting does not matter.
  if (!null_key && IsBaseStringType(field.BaseFieldType()) &&
      column.CaseInsensitive != Term.CaseInsensitive)
    return false;
  // Past the first column only an equality can extend the key prefix, so a range on a later column
  // is refused.
  if (IndexColumnNo > 0 && Term.Condition != scEqual) return false;
  Condition = InIndexDirection(Term.Condition, column.Descending);
  return true;
}

bool TZDBExprNode::AddAsIndexScanCondition(
    std::vector<std::unique_ptr<TZDBScanSearchCondition>>& Conditions, const TZDBIndexDef& IndexDef,
    TZDBCursorExpression* Expression) {
  bool added = false;
  TZDBIndexTerm term;
  // GetIndexTerm is asked for term 0, 1, and so on until it answers false. BETWEEN offers two
  // bounds and so yields two conditions.
  for (int32_t no = 0; GetIndexTerm(term, no); ++no) {
    TZDBCursor* cursor = term.Field->Cursor();
    TZDBSearchCondition condition;
    // Each term is checked against column 0 of the index; a term that does not fit is skipped, and
    // the remaining terms are still tried.
    if (!CanUseIndexTerm(term, 0, condition, cursor->SessionID(), IndexDef)) continue;
    auto c = std::make_unique<TZDBScanSearchCondition>();
    c->IndexID = IndexDef.ObjectID();
    c->Condition = condition;
    c->KeyFieldCount = 1;
    // The key buffer is initialised before the term's field is stored into it, and then ownership
    // passes to the condition together with its size.
    ZDBMemPtr key = cursor->AllocateKeyRecordBuffer();
    cursor->InternalInitKeyBuffer(Bytes(key));
    StoreKey(term, Bytes(key));
    c->TakeKeyRecordBuffer(std::move(key), cursor->KeyBufferSize());
    c->CreatedFromExpression = true;
    // Only exact terms record their expression and node on the condition. An inexact term's node
    // stays in the evaluation to filter the superset that the scan yields.
    if (term.Exact) {
      c->ParentExpressions.push_back(Expression);
      c->ParentExpressionNodes.push_back(this);
    }
    Conditions.push_back(std::move(c));
    added = true;
    // The term is reset so that nothing from the previous term carries into the next GetIndexTerm
    // call.
    term = TZDBIndexTerm{};
  }
  return added;
}

bool TZDBExprNode::ExtendIndexScanCondition(TZDBScanSearchCondition& Condition,
                                            const TZDBIndexDef& IndexDef,
                                            TZDBCursorExpression* Expression) {
  // Only an equality condition on this same index, with a full rather than partial key and an
  // existing key buffer, can take another column.
  if (Condition.Condition != scEqual || Condition.PartialCompare ||
      Condition.IndexID != IndexDef.ObjectID() || Condition.KeyRecordBuffer() == nullptr)
    return false;
  // KeyFieldCount is the number of columns already keyed, and so it is the index of the next
  // column. Example: on a 3-column index with 1 keyed column, the condition extends on column 1,
  // and extension stops once all 3 columns are keyed.
  const int32_t column = Condition.KeyFieldCount;
  if (column < 1 || column >= IndexDef.ColumnCount()) return false;
  // A node that already contributes to this condition is not added a second time.
  for (TZDBExprNodeHandle n : Condition.ParentExpressionNodes)
    if (n == this) return false;
  TZDBIndexTerm term;
  if (!GetIndexTerm(term)) return false;
  TZDBCursor* cursor = term.Field->Cursor();
  TZDBSearchCondition condition;
  if (!CanUseIndexTerm(term, column, condition, cursor->SessionID(), IndexDef)) return false;
  // The existing buffer must be at least as large as this cursor's key record before the field is
  // written into it.
  if (Condition.KeyRecordBufferSize() < cursor->KeyBufferSize()) return false;
  StoreKey(term, Condition.KeyRecordBuffer());
  ++Condition.KeyFieldCount;
  if (term.Exact) {
    Condition.ParentExpressions.push_back(Expression);
    Condition.ParentExpressionNodes.push_back(this);
  }
  return true;
}

}  // namespace veltra
