// TZDBExpression: one parsed expression (a tree of TZDBExprNode it owns) with its parse entry
// points (search conditions and values from a lexer, cursor filters, Locate keys, the single
// condition of IsAnyRecordMatchCondition, field defaults), its evaluation, and the operations
// a cursor's restricted search asks of a filter: evaluate a record, offer index scan
// conditions from the top-level conjunction, and take the nodes an index scan guarantees out of
// the evaluation. The cursor it is bound to is not owned. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/variant.h"
#include "engine/sql/expr_node.h"
#include "engine/tables/cursor_expression.h"

namespace veltra {

class TZDBCursor;
class TZDBLexer;
class TZDBIndexDef;
class TZDBIndexDefs;
class TZDBScanSearchCondition;
class TZDBScanSearchConditionArray;

class TZDBExpression : public TZDBCursorExpression {
 public:
  TZDBExpression();
  ~TZDBExpression() override;
  TZDBExpression(const TZDBExpression&) = delete;
  TZDBExpression& operator=(const TZDBExpression&) = delete;

  // --- Parsing (each first frees any previous tree; a failed parse leaves it empty) ----------
  // A search condition from the lexer's current token: no token 30118, no condition 30066.
  // Nested AND nodes are flattened into the root; with a cursor set the tree is bound to it.
  // Parsing stops at the first token that does not continue the condition.
  void ParseForBooleanExpression(TZDBLexer& Lexer);
  // A value expression from the current token (30136 without one); the root stays null when
  // nothing matches.
  void ParseForValueExpression(TZDBLexer& Lexer);
  // A cursor filter: parameters are refused (the lexer's 30358), an empty text raises 30119
  // "Blank SQL command", and text after the condition raises 30507.
  void ParseForFilter(TZDBCursor* Cursor, std::string_view Filter, bool CaseInsensitive,
                      bool PartialKey);
  // One equality per field (names separated by ";") against the key values, joined by AND,
  // two-valued logic; 30112 when the counts differ. A number given for a date, time or
  // date-time field is read as a date-time.
  void ParseForLocate(TZDBCursor* Cursor, std::string_view FieldNames,
                      const std::vector<const TZDBVariant*>& KeyValues, bool CaseInsensitive,
                      bool PartialKey);
  // The comparison "field Operator value", two-valued logic.
  void ParseForIsAnyRecordMatchCondition(TZDBCursor* Cursor, std::string_view FieldName,
                                         const TZDBVariant& Value, TZDBDataOperator Operator);
  // True when the whole text is one value expression (errors are swallowed).
  bool ParseForDefaultValueExpression(std::string_view DefaultValue);

  // --- Binding and evaluation ----------------------------------------------------------------
  // Binds field references (ParentCursor serves correlated references), then prepares.
  void AssignCursor(TZDBCursor* Cursor, TZDBCursor* ParentCursor = nullptr);
  void AssignCursorBuffer(const uint8_t* Buffer, bool ApplyToParentQueryFields = false);
  // The root's value; NULL becomes false unless TrueFalseNullLogic. Null for an empty tree.
  // The value belongs to the tree and changes with the next evaluation.
  TZDBVariant* GetValue(bool TrueFalseNullLogic);
  // GetValue(false) as a boolean; an empty expression raises 30110.
  bool GetResult();
  TZDBAdvancedFieldType GetDataType();
  int32_t GetDataSize();
  int32_t GetPrecision();
  bool IsEmpty() const;
  bool IsField() const;
  bool IsFieldsExpression() const;
  // Of a field root; 30198 otherwise.
  void GetFieldInfo(std::string& TableName, std::string& FieldName) const;
  bool IsAggregated() const;
  bool IsAggregatedCountAll() const;
  void Init();
  void Accumulate();
  void SetCountAll(int64_t RecordCount);

  // --- Planner operations for one table -------------------------------------------------------
  // For every comparison and IS [NOT] NULL of the top-level conjunction, one index condition
  // per index it can bound (column 0).
  void CreateIndexScanConditions(const TZDBIndexDefs& IndexDefs,
                                 std::vector<std::unique_ptr<TZDBScanSearchCondition>>& Conditions,
                                 int32_t SessionID);
  // Extends an equality condition on a multi-column index by an equality on its next column.
  bool ExtendMultiFieldIndexCondition(TZDBScanSearchCondition& ScanCondition,
                                      const TZDBIndexDef& IndexDef);
  // Removes for good the nodes the chosen conditions (numbers; -1 none) were made from.
  void RemoveExtractedNodes(TZDBScanSearchConditionArray& ScanConditions, int32_t ScanConditionNo,
                            int32_t ScanEndConditionNo);
  // Adds a node as one more operand of the top-level AND.
  void AddNode(std::unique_ptr<TZDBExprNode> Node);
  // Moves the other expression's top-level operands into this one (the other ends empty).
  void AddAndMoveNodesFromExpression(TZDBExpression& Expr);

  // --- The cursor's predicate ----------------------------------------------------------------
  bool Evaluate(TZDBBaseCursor* Cursor, const uint8_t* RecordBuffer) override;
  void CreateIndexScanConditions(
      const TZDBIndexDefs& IndexDefs, TZDBBaseCursor* Cursor,
      std::vector<std::unique_ptr<TZDBScanSearchCondition>>& Conditions) override;
  bool ExtendMultiFieldIndexCondition(const TZDBIndexDefs& IndexDefs, TZDBBaseCursor* Cursor,
                                      TZDBScanSearchCondition& Condition) override;
  // Binds to the cursor and, for correlated references, to the parent cursor. References into
  // a parent query's plan operator need the plan layer and are not bound here.
  void Bind(TZDBBaseCursor* Cursor, TZDBBaseCursor* ParentCursor) override;
  void ExtractNode(TZDBExprNodeHandle Node) override;
  void ReturnNode(TZDBExprNodeHandle Node) override;
  bool ReadsRecord() const override;
  // See TZDBCompiledPredicate.
  std::unique_ptr<TZDBRecordPredicate> CompilePredicate(TZDBBaseCursor* Cursor) override;

  TZDBExprNode* Root() const { return FRootExprNode.get(); }
  void SetRoot(std::unique_ptr<TZDBExprNode> Root) { FRootExprNode = std::move(Root); }
  std::unique_ptr<TZDBExprNode> TakeRoot() { return std::move(FRootExprNode); }
  // The operands of the top-level conjunction: the AND root's children, or the root alone.
  std::vector<TZDBExprNode*> TopLevelOperands() const;

  TZDBCursor* LCursor = nullptr;
  bool FCaseInsensitive = false;
  bool FPartialKey = false;
  bool F3ValueLogic = true;
  bool FInMemory = false;
  std::string FDatabaseName;
  std::string FSessionName;

 private:
  void Clear();
  void MoveAndNodesToRoot();

  std::unique_ptr<TZDBExprNode> FRootExprNode;
};

// Registers ParseForDefaultValueExpression as the parser of field defaults written as
// expressions (CURRENT_DATE ...). InstallSqlExpressionLayer (sql_layer.h) does it.
void RegisterDefaultValueExpressionParser();

}  // namespace veltra
