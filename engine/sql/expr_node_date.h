// TZDBExprNodeDateFunction: the date functions SYSDATE (NOW, CURRENT_TIMESTAMP), CURRENT_DATE,
// CURRENT_TIME, TODATE and TOSTRING (with the date format pattern they own) and EXTRACT. The
// clock is the platform's Now(), which tests may replace.
#pragma once

#include <memory>

#include "engine/core/date_formater.h"
#include "engine/sql/expr_node.h"

namespace veltra {

class TZDBExprNodeDateFunction : public TZDBExprNode {
 public:
  explicit TZDBExprNodeDateFunction(TZDBDataOperator Operator);

  std::unique_ptr<TZDBExprNode> Clone() const override;
  // Unknown operator: 30131.
  TZDBVariant& GetDataValue() override;
  TZDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

  // The pattern of TODATE and TOSTRING (owned), made from the format text when parsed.
  std::unique_ptr<TDateFormater> DateFormater;
  std::string FDateFormat;
  TZDBDateTimeExtractField ExtractDateTimeField = dtefYear;
};

}  // namespace veltra
