// The remaining node kinds of expression trees: TZDBExprNodeCast (CAST to a declared type),
// TZDBExprNodeCase (CASE in its simple and searched forms, and COALESCE), TZDBExprNodeBlob
// (MIMETOBIN: a BLOB from Base64 text) and TZDBExprNodeSystem (ROWNUM, a counter of
// evaluations). Every sub-expression is a child, so binding and aggregates reach them all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/sql/expr_node.h"

namespace veltra {

class TZDBExprNodeCast : public TZDBExprNode {
 public:
  // Children: the value, then the size expression when one was given.
  explicit TZDBExprNodeCast(TZDBAdvancedFieldType CastType);

  std::unique_ptr<TZDBExprNode> Clone() const override;
  // The value converted to the target's base type; text cut to the size in characters.
  TZDBVariant& GetDataValue() override;
  TZDBAdvancedFieldType GetDataType() override { return FCastType; }
  // Strings: the size expression or 4096; others the target's fixed size (30466 when none).
  int32_t GetDataSize() override;

  TZDBAdvancedFieldType FCastType;
  TZDBExprNode* LCastSizeNode = nullptr;  // Children[1] when present

 private:
  int32_t CastSize();
};

class TZDBExprNodeCase : public TZDBExprNode {
 public:
  TZDBExprNodeCase() = default;

  std::unique_ptr<TZDBExprNode> Clone() const override;
  TZDBVariant& GetDataValue() override;
  // The common type of the results (THEN and ELSE, or COALESCE's arguments).
  TZDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

  // Children in order: the input value (simple form), then WHEN and THEN of each branch, then
  // the ELSE result. COALESCE: the arguments.
  bool FIsCoalesceExpression = false;
  bool FHasInputExpression = false;
  bool FHasElseResult = false;

  int32_t BranchCount() const;
  TZDBExprNode* WhenExpression(int32_t Branch) const;
  TZDBExprNode* ResultExpression(int32_t Branch) const;
};

class TZDBExprNodeBlob : public TZDBExprNode {
 public:
  // doMIMETOBIN; the child is the Base64 text.
  TZDBExprNodeBlob();

  std::unique_ptr<TZDBExprNode> Clone() const override;
  TZDBVariant& GetDataValue() override;
  TZDBAdvancedFieldType GetDataType() override { return aftBlob; }
  int32_t GetDataSize() override;
};

class TZDBExprNodeSystem : public TZDBExprNode {
 public:
  // doROWNUM.
  explicit TZDBExprNodeSystem(TZDBDataOperator Operator);

  std::unique_ptr<TZDBExprNode> Clone() const override;
  // ROWNUM counts up before each evaluation: 1, 2, 3 ... Unknown operator: 30338.
  TZDBVariant& GetDataValue() override;
  TZDBAdvancedFieldType GetDataType() override { return aftInteger; }
  int32_t GetDataSize() override { return BaseFieldTypeDataSize(bftSignedInt32); }

  int32_t FRowNumValue = 0;
};

// The bytes of standard Base64 text; characters outside the alphabet (line breaks of MIME
// text) are skipped and decoding stops at the first "=".
std::string DecodeBase64(std::string_view Text);

}  // namespace veltra
