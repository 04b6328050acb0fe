// TZDBExprNodeArithmetic: addition (of any number of operands, a negated operand standing for
// a subtraction), negation (doSUB with one child), multiplication, division and the math
// functions (ABS ... SQRT, POWER, ROUND, RAND). The typed-value rules decide promotion, date
// arithmetic, NULL propagation, wrapping and the errors of overflow and division by zero.
#pragma once

#include <memory>

#include "engine/sql/expr_node.h"

namespace veltra {

class TZDBExprNodeArithmetic : public TZDBExprNode {
 public:
  explicit TZDBExprNodeArithmetic(TZDBDataOperator Operator);

  std::unique_ptr<TZDBExprNode> Clone() const override;
  // A NULL argument of a math function gives NULL. Unknown operator: 30121.
  TZDBVariant& GetDataValue() override;
  TZDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

 private:
  void MathFunction();
};

// True for the operators of the math functions (doABS .. doSQRT).
inline bool IsMathFunction(TZDBDataOperator op) { return op >= doABS && op <= doSQRT; }

}  // namespace veltra
