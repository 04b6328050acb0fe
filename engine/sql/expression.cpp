/*
 * Owns one expression tree and builds it from several sources: a lexer (a search condition or a
 * value), a filter text, Locate field names with key values, a single field comparison, or a
 * default-value text. Each parse clears the old tree first, and a TParseScope resets it again if
 * parsing throws. Once a cursor is set, the tree is bound to it. Binding (AssignCursor) hands the
 * cursor to every node and then calls Prepare, while Evaluate attaches a record buffer only for
 * the length of one evaluation. The planner side works only on the top-level operands (the AND
 * root's children, or the root alone), and their FExtracted counters decide which operands an
 * index scan covers and which the predicate still evaluates.
 */
#include "engine/sql/expression.h"

#include <algorithm>

#include "engine/core/zdb_exception.h"
#include "engine/sql/compiled_predicate.h"
#include "engine/sql/cursor_filters.h"
#include "engine/sql/expr_node_logic.h"
#include "engine/sql/expr_node_value.h"
#include "engine/sql/expression_parser.h"
#include "engine/sql/lexer.h"
#include "engine/tables/cursor.h"
#include "engine/tables/default_value_expr.h"
#include "engine/tables/index_def.h"
#include "engine/tables/search_condition.h"

namespace veltra {

namespace {

// True only for a boolean node whose operator is AND. Another node type carrying doAND is not
// treated as a conjunction, and null gives false.
bool IsAndNode(const TZDBExprNode* Node) {
  return Node != nullptr && Node->Operator == doAND &&
         dynamic_cast<const TZDBExprNodeBoolean*>(Node) != nullptr;
}

// Strips leading and trailing bytes at or below the space, control characters included. It
// compares them as unsigned, so bytes above 127 are kept; for example " A\t" gives "A".
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Clears the expression when a parse fails, so that a failed parse leaves it empty.
class TParseScope {
 public:
  // Holds a reference to the owning pointer rather than to the tree, so whatever root is in place
  // when the scope ends is the one reset.
  explicit TParseScope(std::unique_ptr<TZDBExprNode>& Root) : LRoot(Root) {}
  // Runs during stack unwinding as well, so any throw before Done frees the half-built or
  // just-parsed tree.
  ~TParseScope() {
    if (!FDone) LRoot.reset();
  }
  TParseScope(const TParseScope&) = delete;
  TParseScope& operator=(const TParseScope&) = delete;
  void Done() { FDone = true; }

 private:
  std::unique_ptr<TZDBExprNode>& LRoot;
  bool FDone = false;
};

}  // namespace

TZDBExpression::TZDBExpression() = default;

TZDBExpression::~TZDBExpression() = default;

void TZDBExpression::Clear() { FRootExprNode.reset(); }

// Returns non-owning pointers that stay valid only until the tree changes (RemoveExtractedNodes,
// AddNode, a new parse). An empty tree gives an empty list.
std::vector<TZDBExprNode*> TZDBExpression::TopLevelOperands() const {
  std::vector<TZDBExprNode*> operands;
  if (!FRootExprNode) return operands;
  if (IsAndNode(FRootExprNode.get())) {
    for (auto& c : FRootExprNode->Children) operands.push_back(c.get());
  } else {
    operands.push_back(FRootExprNode.get());
  }
  return operands;
}

// Flattens nested AND boolean nodes into the root's direct children, keeping their order. AND
// nodes under OR or NOT are not reached, and a root that is not an AND is left as it is.
void TZDBExpression::MoveAndNodesToRoot() {
  if (!IsAndNode(FRootExprNode.get())) return;
  std::vector<std::unique_ptr<TZDBExprNode>> flat;
  // The children are moved out so the root can be refilled; clear() puts the moved-from vector
  // into a known empty state.
  std::vector<std::unique_ptr<TZDBExprNode>> pending = std::move(FRootExprNode->Children);
  FRootExprNode->Children.clear();
  // Depth-first, keeping the operands' order.
  std::reverse(pending.begin(), pending.end());
  // pending works as a stack whose back is the next operand. For AND(a, AND(b, c), d) it starts as
  // [d, AND(b,c), a]; a goes to flat, the nested AND pushes c then b, and the root ends as a, b,
  // c, d.
  while (!pending.empty()) {
    std::unique_ptr<TZDBExprNode> n = std::move(pending.back());
    pending.pop_back();
    // A nested AND's children are pushed in reverse so that its first child is popped next; the
    // emptied AND node itself is freed when n goes out of scope.
    if (IsAndNode(n.get())) {
      for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it)
        pending.push_back(std::move(*it));
      continue;
    }
    flat.push_back(std::move(n));
  }
  for (auto& n : flat) FRootExprNode->AddChild(std::move(n));
}

// --- Parsing ---------------------------------------------------------------------------------

void TZDBExpression::ParseForBooleanExpression(TZDBLexer& Lexer) {
  Clear();
  // Declared after Clear, so a throw anywhere below, including from AssignCursor, leaves the root
  // null.
  TParseScope scope(FRootExprNode);
  TZDBExprParser parser(Lexer, FCaseInsensitive, FPartialKey);
  // Raises 30118 when there is no token at all, before any parse starts.
  if (parser.Tok() == nullptr) parser.RaiseUnexpectedEnd(30118);
  FRootExprNode = parser.ParseSearchCondition();
  // A null result means no search condition began at the current token.
  if (!FRootExprNode) parser.RaiseBooleanExpected(30066);
  // The tree is flattened before it is bound, so Prepare runs on the shape that is later evaluated
  // and offered to the planner.
  MoveAndNodesToRoot();
  // Binds only when a cursor was set beforehand (ParseForFilter sets LCursor first); otherwise the
  // tree stays unbound until AssignCursor is called.
  if (LCursor != nullptr) AssignCursor(LCursor);
  scope.Done();
}

void TZDBExpression::ParseForValueExpression(TZDBLexer& Lexer) {
  Clear();
  TParseScope scope(FRootExprNode);
  TZDBExprParser parser(Lexer, FCaseInsensitive, FPartialKey);
  if (parser.Tok() == nullptr) parser.RaiseUnexpectedEnd(30136);
  FRootExprNode = parser.ParseValueExpression();
  // Unlike the boolean parse, a null root is not an error here; callers see it through Root or
  // IsEmpty.
  if (FRootExprNode && LCursor != nullptr) AssignCursor(LCursor);
  scope.Done();
}

void TZDBExpression::ParseForFilter(TZDBCursor* Cursor, std::string_view Filter,
                                    bool CaseInsensitive, bool PartialKey) {
  Clear();
  // The cursor and flags are stored before the null check, so a null cursor leaves LCursor null
  // and the old tree already cleared.
  LCursor = Cursor;
  FCaseInsensitive = CaseInsensitive;
  FPartialKey = PartialKey;
  if (Cursor == nullptr) throw EZDBException(30202, "Value is Null");
  TZDBLexer lexer(Filter, nullptr, false);
  // Raises 30119 when the lexer finds no command in the text.
  if (!lexer.GetNextCommand()) throw EZDBException(30119, "Blank SQL command");
  // This call binds to Cursor itself, because LCursor was set above.
  ParseForBooleanExpression(lexer);
  // A second scope is needed because the first one inside ParseForBooleanExpression has already
  // finished; this one clears the tree if trailing text is found.
  TParseScope scope(FRootExprNode);
  // A condition followed by more text (or by another command) is not what was meant.
  TZDBExprParser rest(lexer, CaseInsensitive, PartialKey);
  // A fresh parser on the same lexer sees whatever follows the condition. Any token left in this
  // command, or any further command, raises kErrTrailingTokens.
  if (rest.Tok() != nullptr) rest.RaiseUnexpectedToken(kErrTrailingTokens);
  if (lexer.GetNextCommand()) rest.RaiseUnexpectedToken(kErrTrailingTokens);
  scope.Done();
}

void TZDBExpression::ParseForLocate(TZDBCursor* Cursor, std::string_view FieldNames,
                                    const std::vector<const TZDBVariant*>& KeyValues,
                                    bool CaseInsensitive, bool PartialKey) {
  Clear();
  LCursor = Cursor;
  FCaseInsensitive = CaseInsensitive;
  FPartialKey = PartialKey;
  // Locate uses two-valued logic, set here on the expression and again on every comparison below.
  F3ValueLogic = false;
  if (Cursor == nullptr) throw EZDBException(30202, "Value is Null");
  std::vector<std::string> names;
  // Splits on ';' and keeps empty pieces: "A; B;" gives "A", "B" and "", which is three names. A
  // trailing separator therefore counts as an extra field in the check below.
  for (size_t from = 0;;) {
    const size_t at = FieldNames.find(';', from);
    names.emplace_back(
        Trim(FieldNames.substr(from, at == std::string_view::npos ? at : at - from)));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  // A count mismatch raises 30112 before any node is built.
  if (names.size() != KeyValues.size())
    throw EZDBException(
        30112, "Count of FieldNames (%d) not equal counts of KeyValues (%d)",
        {static_cast<int64_t>(names.size()), static_cast<int64_t>(KeyValues.size())});
  TParseScope scope(FRootExprNode);
  std::vector<std::unique_ptr<TZDBExprNode>> comparisons;
  for (size_t i = 0; i < names.size(); ++i) {
    // Each field is bound at once, so an unknown name raises 30115 before FieldDef is read below.
    auto field = std::make_unique<TZDBExprNodeField>("", names[i]);
    field->AssignCursor(Cursor, nullptr);
    auto constant = std::make_unique<TZDBExprNodeConst>();
    const TZDBVariant* key = KeyValues[i];
    // A null pointer and a NULL variant both lead to a NULL constant in the else branch.
    if (key != nullptr && !key->IsNull()) {
      constant->Value.Assign(*key, true);
      // A number given for a date or time is a date-time (days since 30 December 1899).
      if (IsBaseDateTimeType(field->FieldDef().BaseFieldType()) && key->IsNumericDataType()) {
        // The number is read before Clear retypes the constant; for example a key of 2.5 on a date
        // field becomes the date-time 2.5 days after the epoch.
        const double days = key->AsDouble();
        constant->Value.Clear(bftDateTime);
        constant->Value.SetAsTDateTime(days);
      }
    } else {
      // A NULL key keeps its own type when it has one and otherwise becomes a signed 32-bit
      // integer, so the comparison always has a typed operand.
      constant->Value.Clear(key != nullptr && key->DataType() != bftUnknown ? key->DataType()
                                                                            : bftSignedInt32);
    }
    // Partial-key matching is switched on only for text keys; numeric and date keys compare whole
    // even when PartialKey is set.
    const bool text_key = constant->Value.IsStringDataType();
    auto comparison =
        std::make_unique<TZDBExprNodeComparison>(doEQ, std::move(field), std::move(constant));
    comparison->F3ValueLogic = false;
    comparison->FPartialKey = PartialKey && text_key;
    comparison->FCaseInsensitive = CaseInsensitive;
    comparisons.push_back(std::move(comparison));
  }
  // A single field needs no AND node. Several fields are joined under one flat AND, the shape
  // TopLevelOperands expects.
  if (comparisons.size() == 1) {
    FRootExprNode = std::move(comparisons[0]);
  } else {
    FRootExprNode = std::make_unique<TZDBExprNodeBoolean>(doAND);
    for (auto& c : comparisons) FRootExprNode->AddChild(std::move(c));
  }
  // The fields were bound above only so FieldDef could be read; this pass binds the whole tree and
  // prepares it.
  AssignCursor(Cursor);
  scope.Done();
}

void TZDBExpression::ParseForIsAnyRecordMatchCondition(TZDBCursor* Cursor,
                                                       std::string_view FieldName,
                                                       const TZDBVariant& Value,
                                                       TZDBDataOperator Operator) {
  Clear();
  LCursor = Cursor;
  F3ValueLogic = false;
  if (Cursor == nullptr) throw EZDBException(30202, "Value is Null");
  // Only comparison operators are accepted; any other operator raises 30117 with its name.
  if (!IsComparisonOperator(Operator))
    throw EZDBException(30117, "Unknown operator: '%s'", {DataOperatorName(Operator)});
  TParseScope scope(FRootExprNode);
  // The field stays unbound until AssignCursor below, where an unknown name raises and the scope
  // clears the tree.
  auto field = std::make_unique<TZDBExprNodeField>("", std::string(Trim(FieldName)));
  auto constant = std::make_unique<TZDBExprNodeConst>(Value);
  // A NULL value is retyped the same way as a NULL Locate key.
  if (Value.IsNull())
    constant->Value.Clear(Value.DataType() == bftUnknown ? bftSignedInt32 : Value.DataType());
  auto comparison =
      std::make_unique<TZDBExprNodeComparison>(Operator, std::move(field), std::move(constant));
  comparison->F3ValueLogic = false;
  FRootExprNode = std::move(comparison);
  AssignCursor(Cursor);
  scope.Done();
}

bool TZDBExpression::ParseForDefaultValueExpression(std::string_view DefaultValue) {
  Clear();
  try {
    TZDBLexer lexer(DefaultValue, nullptr, true);
    // Accepts only text holding exactly one command; anything else returns false without raising.
    if (lexer.NumCommands() != 1 || !lexer.GetNextCommand()) return false;
    ParseForValueExpression(lexer);
    // A fresh parser over the same lexer detects tokens left after the value, so a value that
    // matches only part of the text is refused and cleared.
    TZDBExprParser rest(lexer, false, false);
    if (!FRootExprNode || rest.Tok() != nullptr) {
      Clear();
      return false;
    }
    return true;
  } catch (const Exception&) {
    Clear();
    return false;
  }
}

// --- Binding and evaluation ------------------------------------------------------------------

void TZDBExpression::AssignCursor(TZDBCursor* Cursor, TZDBCursor* ParentCursor) {
  // At least one cursor is required. With only a parent cursor, LCursor becomes null while the
  // nodes still receive the parent.
  if (Cursor == nullptr && ParentCursor == nullptr) throw EZDBException(30202, "Value is Null");
  LCursor = Cursor;
  // An empty expression only records the cursor.
  if (!FRootExprNode) return;
  FRootExprNode->AssignCursor(Cursor, ParentCursor);
  // Prepare follows each binding, once the nodes have resolved their fields.
  FRootExprNode->Prepare();
}

void TZDBExpression::AssignCursorBuffer(const uint8_t* Buffer, bool ApplyToParentQueryFields) {
  if (FRootExprNode) FRootExprNode->AssignCursorBuffer(Buffer, ApplyToParentQueryFields);
}

TZDBVariant* TZDBExpression::GetValue(bool TrueFalseNullLogic) {
  if (!FRootExprNode) return nullptr;
  TZDBVariant& v = FRootExprNode->GetDataValue();
  // The NULL-to-false conversion writes into the root node's own value, so the tree's value reads
  // false until the next evaluation.
  if (v.IsNull() && !TrueFalseNullLogic) {
    v.Clear(bftLogical);
    v.SetAsBoolean(false);
  }
  return &v;
}

bool TZDBExpression::GetResult() {
  TZDBVariant* v = GetValue(false);
  // Raises 30110 only for an empty tree; a NULL result reads as false.
  if (v == nullptr) throw EZDBException(30110, "Value is Null");
  return v->AsBoolean();
}

TZDBAdvancedFieldType TZDBExpression::GetDataType() {
  return FRootExprNode ? FRootExprNode->GetDataType() : aftUnknown;
}

int32_t TZDBExpression::GetDataSize() { return FRootExprNode ? FRootExprNode->GetDataSize() : 0; }

int32_t TZDBExpression::GetPrecision() { return FRootExprNode ? FRootExprNode->GetPrecision() : 0; }

// An AND root left with no children counts as empty, just like a null root.
bool TZDBExpression::IsEmpty() const {
  return !FRootExprNode || (dynamic_cast<const TZDBExprNodeBoolean*>(FRootExprNode.get()) &&
                            FRootExprNode->Children.empty());
}

bool TZDBExpression::IsField() const {
  return dynamic_cast<const TZDBExprNodeField*>(FRootExprNode.get()) != nullptr;
}

// True for a field root, or when any direct child of the root is a field; deeper levels are not
// examined.
bool TZDBExpression::IsFieldsExpression() const {
  if (!FRootExprNode) return false;
  if (IsField()) return true;
  return std::any_of(FRootExprNode->Children.begin(), FRootExprNode->Children.end(),
                     [](const auto& c) { return dynamic_cast<TZDBExprNodeField*>(c.get()); });
}

void TZDBExpression::GetFieldInfo(std::string& TableName, std::string& FieldName) const {
  auto* f = dynamic_cast<const TZDBExprNodeField*>(FRootExprNode.get());
  if (f == nullptr) throw EZDBException(30198, "Node is not a field");
  TableName = f->TableName();
  FieldName = f->FieldName();
}

bool TZDBExpression::IsAggregated() const { return FRootExprNode && FRootExprNode->IsAggregated(); }

bool TZDBExpression::IsAggregatedCountAll() const {
  return FRootExprNode && FRootExprNode->IsAggregatedCountAll();
}

void TZDBExpression::Init() {
  if (FRootExprNode) FRootExprNode->Init();
}

void TZDBExpression::Accumulate() {
  if (FRootExprNode) FRootExprNode->Accumulate();
}

void TZDBExpression::SetCountAll(int64_t RecordCount) {
  if (FRootExprNode) FRootExprNode->SetCountAll(RecordCount);
}

// --- Planner operations ----------------------------------------------------------------------

void TZDBExpression::CreateIndexScanConditions(
    const TZDBIndexDefs& IndexDefs,
    std::vector<std::unique_ptr<TZDBScanSearchCondition>>& Conditions, int32_t SessionID) {
  // Every top-level operand is offered every index, except temporary indexes of other sessions, so
  // one operand can add several conditions.
  for (TZDBExprNode* node : TopLevelOperands())
    for (int32_t d = 0; d < IndexDefs.Count(); ++d) {
      const TZDBIndexDef& def = *IndexDefs.GetIndexDef(d);
      if (def.Temporary() && def.SessionID() != SessionID) continue;
      node->AddAsIndexScanCondition(Conditions, def, this);
    }
}

bool TZDBExpression::ExtendMultiFieldIndexCondition(TZDBScanSearchCondition& ScanCondition,
                                                    const TZDBIndexDef& IndexDef) {
  // An equality that already covers all of the index's columns cannot be extended.
  if (ScanCondition.KeyFieldCount >= IndexDef.ColumnCount()) return false;
  for (TZDBExprNode* node : TopLevelOperands())
    if (node->ExtendIndexScanCondition(ScanCondition, IndexDef, this)) return true;
  return false;
}

void TZDBExpression::RemoveExtractedNodes(TZDBScanSearchConditionArray& ScanConditions,
                                          int32_t ScanConditionNo, int32_t ScanEndConditionNo) {
  // Collects the nodes of this expression recorded in the two chosen conditions; entries whose
  // ParentExpressions slot is another expression are ignored.
  std::vector<TZDBExprNodeHandle> nodes;
  for (int32_t no : {ScanConditionNo, ScanEndConditionNo}) {
    // A -1, or any number out of range, is skipped.
    if (no < 0 || no >= ScanConditions.Count()) continue;
    const TZDBScanSearchCondition& c = *ScanConditions.Items(no);
    // Walks only as far as both parallel lists reach.
    for (size_t k = 0; k < c.ParentExpressions.size() && k < c.ParentExpressionNodes.size(); ++k)
      if (c.ParentExpressions[k] == this) nodes.push_back(c.ParentExpressionNodes[k]);
  }
  for (TZDBExprNodeHandle n : nodes) {
    if (!FRootExprNode) break;
    // When the removed node is the root itself, the whole tree goes and the remaining nodes are
    // not examined.
    if (FRootExprNode.get() == n) {
      FRootExprNode.reset();
      break;
    }
    // A root that is not an AND and is not the node stays; only direct children of an AND root can
    // be removed.
    if (!IsAndNode(FRootExprNode.get())) continue;
    auto& children = FRootExprNode->Children;
    for (size_t i = 0; i < children.size(); ++i)
      if (children[i].get() == n) {
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    // An AND left without operands is dropped, so IsEmpty and Evaluate see no tree.
    if (children.empty()) FRootExprNode.reset();
  }
}

// The first node becomes the root. A second node wraps an old root that is not an AND in a new
// AND, so p plus q gives AND(p, q), and later nodes are appended to that AND.
void TZDBExpression::AddNode(std::unique_ptr<TZDBExprNode> Node) {
  if (!Node) return;
  if (!FRootExprNode) {
    FRootExprNode = std::move(Node);
    return;
  }
  if (!IsAndNode(FRootExprNode.get())) {
    auto conjunction = std::make_unique<TZDBExprNodeBoolean>(doAND);
    conjunction->AddChild(std::move(FRootExprNode));
    FRootExprNode = std::move(conjunction);
  }
  FRootExprNode->AddChild(std::move(Node));
}

void TZDBExpression::AddAndMoveNodesFromExpression(TZDBExpression& Expr) {
  // Adding an expression to itself is refused, since TakeRoot would empty it first.
  if (&Expr == this) return;
  std::unique_ptr<TZDBExprNode> other = Expr.TakeRoot();
  if (!other) return;
  // An AND root is split into its children to keep the top level flat; ANDs nested inside those
  // children are not flattened.
  if (IsAndNode(other.get())) {
    for (auto& c : other->Children) AddNode(std::move(c));
    return;
  }
  AddNode(std::move(other));
}

// --- The cursor's predicate ------------------------------------------------------------------

bool TZDBExpression::Evaluate(TZDBBaseCursor* Cursor, const uint8_t* RecordBuffer) {
  // An empty tree, or a root covered as a whole by an index scan (FExtracted above zero), accepts
  // every record without reading it.
  if (!FRootExprNode || FRootExprNode->FExtracted > 0) return true;
  // Binds lazily to the evaluating cursor on first use; a cursor of another class leaves the tree
  // unbound.
  if (LCursor == nullptr) {
    auto* cursor = dynamic_cast<TZDBCursor*>(Cursor);
    if (cursor != nullptr) AssignCursor(cursor);
  }
  // The buffer is the record being tested now; it is forgotten afterwards, so that a later
  // evaluation never reads a buffer its owner may have reused or freed.
  FRootExprNode->AssignCursorBuffer(RecordBuffer, false);
  bool is_null = false;
  bool result = false;
  try {
    // A NULL result is reported through is_null and rejects the record, just as false does.
    result = ValueAsCondition(FRootExprNode->GetDataValue(), is_null);
  } catch (...) {
    FRootExprNode->AssignCursorBuffer(nullptr, false);
    throw;
  }
  FRootExprNode->AssignCursorBuffer(nullptr, false);
  return !is_null && result;
}

void TZDBExpression::CreateIndexScanConditions(
    const TZDBIndexDefs& IndexDefs, TZDBBaseCursor* Cursor,
    std::vector<std::unique_ptr<TZDBScanSearchCondition>>& Conditions) {
  // When there is no cursor, session -1 is passed to the overload above.
  CreateIndexScanConditions(IndexDefs, Conditions, Cursor != nullptr ? Cursor->SessionID() : -1);
}

bool TZDBExpression::ExtendMultiFieldIndexCondition(const TZDBIndexDefs& IndexDefs, TZDBBaseCursor*,
                                                    TZDBScanSearchCondition& Condition) {
  // Finds the index by the condition's IndexID; a definition that is not an index gives false.
  const TZDBMetaObjectDef* def = IndexDefs.GetDefByObjectId(Condition.IndexID);
  const auto* index = dynamic_cast<const TZDBIndexDef*>(def);
  return index != nullptr && ExtendMultiFieldIndexCondition(Condition, *index);
}

void TZDBExpression::Bind(TZDBBaseCursor* Cursor, TZDBBaseCursor* ParentCursor) {
  // dynamic_cast gives null for cursors of another class, and AssignCursor raises 30202 only when
  // both end up null.
  AssignCursor(dynamic_cast<TZDBCursor*>(Cursor), dynamic_cast<TZDBCursor*>(ParentCursor));
}

// A counter rather than a flag, so a node taken by two scans needs two ReturnNode calls before it
// is evaluated again. Nodes below the top level never match.
void TZDBExpression::ExtractNode(TZDBExprNodeHandle Node) {
  for (TZDBExprNode* n : TopLevelOperands())
    if (n == Node) ++n->FExtracted;
}

void TZDBExpression::ReturnNode(TZDBExprNodeHandle Node) {
  // The counter never goes below zero.
  for (TZDBExprNode* n : TopLevelOperands())
    if (n == Node && n->FExtracted > 0) --n->FExtracted;
}

// False only when every top-level operand is extracted; an empty tree also gives false.
bool TZDBExpression::ReadsRecord() const {
  for (const TZDBExprNode* n : TopLevelOperands())
    if (n->FExtracted == 0) return true;
  return false;
}

std::unique_ptr<TZDBRecordPredicate> TZDBExpression::CompilePredicate(TZDBBaseCursor* Cursor) {
  auto* cursor = dynamic_cast<TZDBCursor*>(Cursor);
  // No predicate is made when the cursor is not a TZDBCursor, or when the tree is bound to a
  // different cursor.
  if (cursor == nullptr || (LCursor != nullptr && LCursor != cursor)) return nullptr;
  // An empty operand list is compiled when nothing is left to evaluate.
  if (!FRootExprNode || FRootExprNode->FExtracted > 0)
    return TZDBCompiledPredicate::Compile({}, *cursor);
  std::vector<TZDBExprNode*> operands;
  // Only operands that no index scan covers are compiled.
  for (TZDBExprNode* n : TopLevelOperands())
    if (n->FExtracted == 0) operands.push_back(n);
  return TZDBCompiledPredicate::Compile(operands, *cursor);
}

// --- Field defaults --------------------------------------------------------------------------

namespace {

// Adapts a parsed value expression to the table layer's default-value interface and owns that
// expression.
class TExpressionDefault : public TZDBDefaultValueExpr {
 public:
  explicit TExpressionDefault(std::unique_ptr<TZDBExpression> Expression)
      : FExpression(std::move(Expression)) {}
  void Evaluate(TZDBVariant& Result) override {
    // Asked for three-valued logic, so a NULL result stays NULL instead of turning into false.
    TZDBVariant* v = FExpression->GetValue(true);
    // An empty tree (null pointer) and a NULL value both leave Result cleared.
    if (v == nullptr || v->IsNull()) {
      Result.Clear();
      return;
    }
    Result.Assign(*v, true);
  }

 private:
  std::unique_ptr<TZDBExpression> FExpression;
};

// Returns null when the text is not exactly one value expression.
std::unique_ptr<TZDBDefaultValueExpr> ParseDefault(std::string_view Text) {
  auto expression = std::make_unique<TZDBExpression>();
  if (!expression->ParseForDefaultValueExpression(Text)) return nullptr;
  return std::make_unique<TExpressionDefault>(std::move(expression));
}

}  // namespace

// Installs ParseDefault as the parser the table layer calls for default-value texts.
void RegisterDefaultValueExpressionParser() { SetDefaultValueExprParser(&ParseDefault); }

}  // namespace veltra
