// TZDBCompiledPredicate: the conjunction of a filter's comparisons of an integer field with
// an integer constant (a = 3, b >= 10, 5 < c, d <> 0) and of an 8-bit text field with an
// 8-bit LIKE pattern (s LIKE '%word%', s NOT LIKE 'a_c' ESCAPE '\'), compiled for one pass
// over a table: each term reads the field's bytes where they lie in the record buffer and
// compares them as integers or matches them against the pattern split once, without building
// a value for the field, the constant or the result. It answers as the expression does: under
// three-valued logic a NULL field fails a comparison (so the whole conjunction); a NULL text
// is matched as an empty one, as the LIKE node does. Anything else in the conjunction (other
// operators, other types, two-valued logic, fields of another cursor, 16-bit text or
// patterns) leaves the expression to its own evaluation: Compile answers null. The compiled form
// copies what it needs; the expression and the cursor may change afterwards without harm, but the
// compiled form then no longer answers for them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/core/data_types.h"
#include "engine/sql/data_operator.h"
#include "engine/sql/like_match.h"
#include "engine/tables/cursor_expression.h"

namespace veltra {

class TZDBCursor;
class TZDBExprNode;
class TZDBFieldDef;

class TZDBCompiledPredicate : public TZDBRecordPredicate {
 public:
  // The table field a leaf of an expression reads (its number in FieldNo), or null when the
  // leaf is not one of the table's fields.
  using TFieldOf = std::function<const TZDBFieldDef*(const TZDBExprNode* Leaf, int32_t& FieldNo)>;

  // The conjunction of Operands (none: every record passes) on record buffers of the table
  // whose fields FieldOf names.
  static std::unique_ptr<TZDBCompiledPredicate> Compile(const std::vector<TZDBExprNode*>& Operands,
                                                        const TFieldOf& FieldOf);
  // The same with the fields of Cursor's table the field nodes are bound to.
  static std::unique_ptr<TZDBCompiledPredicate> Compile(const std::vector<TZDBExprNode*>& Operands,
                                                        const TZDBCursor& Cursor);
  bool Passes(const uint8_t* RecordBuffer) const override;
  bool IsSingleComparison(TSingleComparison& Comparison) const override;
  bool ReadsRecord() const override { return !FTerms.empty(); }
  std::unique_ptr<TZDBRecordPredicate> ForStoredRecords() const override;
  void DropImpliedByRange(int32_t FieldNo, const uint8_t* Low, bool LowInclusive,
                          const uint8_t* High, bool HighInclusive) override;

  // A comparison of an integer field's bytes at a place with a constant.
  using TCompare = bool (*)(const uint8_t* At, int64_t Constant);

 private:
  struct TTerm {
    int32_t FieldNo = 0;
    int32_t NullByte = 0;
    uint8_t NullMask = 0;
    int32_t Offset = 0;
    int32_t DiskOffset = 0;  // the field's place in the record as stored
    TZDBBaseFieldType Type = bftUnknown;
    TZDBDataOperator Operator = doEQ;  // field Operator constant, or doLIKE / doNOTLIKE
    int64_t Constant = 0;
    TCompare Compare = nullptr;  // comparisons: the test of Operator on the field's type
    // LIKE terms: the text's bytes in the record and the pattern, shared by copies.
    int32_t Size = 0;
    std::shared_ptr<const TZDBLikePattern> Like;
    // Sets where field number Field (defined by Def) lies: its null flag and its offsets.
    void PlaceField(const TZDBFieldDef& Def, int32_t Field);
  };
  // A LIKE node as a term; false when it does not compile.
  static bool CompileLike(const TZDBExprNode* Node, const TFieldOf& FieldOf, TTerm& Term);
  std::vector<TTerm> FTerms;
};

}  // namespace veltra
