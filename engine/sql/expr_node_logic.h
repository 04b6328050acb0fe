// The predicate nodes of expression trees. TZDBExprNodeComparison compares two operands and
// always yields true or false (three-valued logic makes a NULL operand fail every comparison;
// two-valued logic sorts NULL below every value). TZDBExprNodeBoolean holds NOT, AND, OR, IN
// lists, BETWEEN, LIKE and IS [NOT] NULL, whose results may be NULL as SQL's logic says. Both
// answer whether they can bound an index scan (comparisons with a constant, IS [NOT] NULL).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/sql/expr_node.h"
#include "engine/sql/like_match.h"

namespace veltra {

class TZDBExprNodeField;

class TZDBExprNodeComparison : public TZDBExprNode {
 public:
  // Operator is doEQ .. doLE; children (left, right).
  TZDBExprNodeComparison(TZDBDataOperator Operator, std::unique_ptr<TZDBExprNode> Left,
                         std::unique_ptr<TZDBExprNode> Right);

  std::unique_ptr<TZDBExprNode> Clone() const override;
  // A comparison of an 8-bit string field with a wide constant compares 8-bit text when the
  // constant survives the narrowing; a constant compared with a field is converted once to
  // the type the comparison would convert it to on every record.
  void Prepare() override;
  TZDBVariant& GetDataValue() override;
  TZDBAdvancedFieldType GetDataType() override { return aftBoolean; }
  int32_t GetDataSize() override { return BaseFieldTypeDataSize(bftLogical); }
  bool GetIndexTerm(TZDBIndexTerm& Term, int32_t No = 0) override;

  bool F3ValueLogic = true;
  TZDBQuantifier FQuantifier = qUNDEFINED;

 private:
  TZDBVariant FIndexKey;  // the constant converted to the indexed field's type
};

class TZDBExprNodeBoolean : public TZDBExprNode {
 public:
  explicit TZDBExprNodeBoolean(TZDBDataOperator Operator);

  std::unique_ptr<TZDBExprNode> Clone() const override;
  // Unknown operator: 30116.
  TZDBVariant& GetDataValue() override;
  TZDBAdvancedFieldType GetDataType() override { return aftBoolean; }
  int32_t GetDataSize() override { return BaseFieldTypeDataSize(bftLogical); }
  bool GetIndexTerm(TZDBIndexTerm& Term, int32_t No = 0) override;

  TZDBVariant TempVal;
  // The LIKE escape character (empty: none).
  std::string EscapeStr;

 private:
  void SetResult(bool IsNull, bool Result);
  TZDBVariant FIndexKeys[2];  // BETWEEN's bounds converted to the indexed field's type
  bool EvaluateLike(const TZDBVariant& Text, const TZDBVariant& Pattern);
  // 8-bit text against the pattern, compiling it when it changed.
  bool MatchAnsiLike(std::string_view Text, const TZDBVariant& Pattern);
  // The LIKE's text operand when it is a field reference (found once per child node).
  const TZDBExprNode* FLikeTextNode = nullptr;
  TZDBExprNodeField* FLikeField = nullptr;
  // The LIKE pattern last matched with, split once: a constant pattern is never split again.
  TZDBLikePattern FLike;
};

// The value as a condition: NULL stays NULL (true in IsNull), anything else is read as a
// boolean (non-zero numbers, "TRUE" or "1" texts are true).
bool ValueAsCondition(const TZDBVariant& Value, bool& IsNull);

}  // namespace veltra
