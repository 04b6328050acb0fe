// TZDBAOJoin: joins.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/query/ao.h"

namespace veltra {

class TZDBAOJoin : public TZDBAO {
 public:
  TZDBAOJoin(std::unique_ptr<TZDBAO> Left, std::unique_ptr<TZDBAO> Right, TZDBJoinType JoinType,
             TZDBQueryScope* Outer);
  void Execute() override;
  // Key column pairs (left column number, right column number).
  void AddKey(int32_t LeftNo, int32_t RightNo) { FKeys.push_back({LeftNo, RightNo}); }
  // The condition every candidate pair must meet, bound to Scope().
  void SetRemainder(std::unique_ptr<TZDBExprNode> Condition) { FRemainder = std::move(Condition); }
  TZDBQueryScope& Scope() { return *FScope; }
  TZDBJoinType JoinType() const { return FJoinType; }
  int32_t LeftWidth() const { return FLeftWidth; }

 private:
  TZDBJoinType FJoinType;
  std::vector<std::pair<int32_t, int32_t>> FKeys;
  std::unique_ptr<TZDBExprNode> FRemainder;
  std::unique_ptr<TZDBQueryScope> FScope;
  int32_t FLeftWidth = 0;
};

}  // namespace veltra
