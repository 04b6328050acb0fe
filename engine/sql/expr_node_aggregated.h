// TZDBExprNodeAggregated: COUNT(*), COUNT, SUM, AVG, MIN and MAX. The grouping operator drives
// it: Init before a group, Accumulate once per record (reading the argument of the current
// record), SetCountAll when the count is known without reading, then GetDataValue for the
// group's result. With DISTINCT each distinct argument value counts once. COUNT counts and
// answers in 64 bits.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "engine/sql/expr_node.h"

namespace veltra {

class TZDBExprNodeAggregated : public TZDBExprNode {
 public:
  // doSUM, doAVG, doMIN, doMAX, doCOUNT (one child) or doCOUNTALL (none).
  explicit TZDBExprNodeAggregated(TZDBDataOperator Operator);

  std::unique_ptr<TZDBExprNode> Clone() const override;
  // The result of the group so far (NULL for SUM, AVG, MIN, MAX of no value).
  TZDBVariant& GetDataValue() override;
  bool IsAggregated() const override { return true; }
  bool IsAggregatedCountAll() const override { return Operator == doCOUNTALL; }
  void Init() override;
  // SUM of a non-numeric value: 30132; AVG: 30133. Unknown operator: 30134.
  void Accumulate() override;
  void SetCountAll(int64_t RecordCount) override;
  TZDBAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

  // 64 bits: a count never stops at the 32-bit limit, so COUNT is a 64-bit integer.
  int64_t count = 0;
  bool distinct = false;
  TZDBVariant AvgSum;

 private:
  // False when the value was seen before in this group (DISTINCT).
  bool FirstOccurrence(const TZDBVariant& V);
  std::set<std::string> FSeen;
};

}  // namespace veltra
