// TZDBExprNodeStringFunction: concatenation and the string functions UPPER, LOWER, TRIM,
// LTRIM, RTRIM, LENGTH, POS and SUBSTRING. An argument that is not text is read as 8-bit text;
// wide text stays wide. Case mapping goes through the collation module.
#pragma once

#include <memory>

#include "engine/sql/expr_node.h"

namespace veltra {

class TZDBExprNodeStringFunction : public TZDBExprNode {
 public:
  explicit TZDBExprNodeStringFunction(TZDBDataOperator Operator);

  std::unique_ptr<TZDBExprNode> Clone() const override;
  // Unknown operator: 30130.
  TZDBVariant& GetDataValue() override;
  TZDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
};

}  // namespace veltra
