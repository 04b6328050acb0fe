// TZDBAOUnion: the plan operator of a set operation of two query results: UNION, INTERSECT
// and EXCEPT, with ALL (duplicates stay) or without (each row once, first occurrence kept),
// pairing columns by position or, with CORRESPONDING [BY], by name. Values compare with
// two-valued comparison (NULL equals NULL). A column's type is the common type of its pair.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/ao.h"

namespace veltra {

enum TZDBUnionType : uint8_t { autUnion, autIntersect, autExcept };

class TZDBAOUnion : public TZDBAO {
 public:
  // Pairs the columns (by position, or by name with CORRESPONDING [BY]); 10337 / 10339 for an
  // empty pairing, 10338 when the two sides have different column counts.
  TZDBAOUnion(std::unique_ptr<TZDBAO> Left, std::unique_ptr<TZDBAO> Right, TZDBUnionType Type,
              bool Distinct, bool Corresponding, const std::vector<std::string>& Fields);
  void Execute() override;

 private:
  TZDBUnionType FUnionType;
  bool FDistinct;
  std::vector<int32_t> FFields1, FFields2;
};

}  // namespace veltra
