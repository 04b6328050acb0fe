// TZDBAOUnion: the plan operator of a set operation of two query results: UNION, INTERSECT
// and EXCEPT, with ALL (duplicates stay) or without (each row once, first occurrence kept),
// pairing columns by position or, with CORRESPONDING [BY], by name. Values compare with
// two-valued comparison (NULL equals NULL). A column's type is the common type of its pair.
// Run in memory (Execute), the rows come in the left input's order, then the right one's.
// Where both inputs stream, so does the operation (ExecuteInBatches): UNION ALL hands on the
// left rows, then the right ones; the others, when the inputs may outgrow the work-memory
// bound (engine/core/work_memory.h) and every paired column is a stored field of one type on
// both sides, sort the rows of both inputs together through the spilling sort
// (sorted_rows.h) and hand each group of equal rows on as the operation wants it, in the
// order of the paired columns.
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
  bool CanStream() const override;
  void ExecuteInBatches(size_t BatchRows, const TZDBRowBatch& Consume) override;
  // The sum of the inputs' estimates (-1 when one is unknown).
  int64_t EstimatedBytes() const override;

 private:
  // Whether the paired columns sort by byte keys on both sides alike.
  bool PairsHaveKeys() const;
  // Hands the rows of Child on, projected on Cols, with Tag in one more column when Tag >= 0.
  void Project(TZDBAO& Child, const std::vector<int32_t>& Cols, int32_t Tag, size_t BatchRows,
               const TZDBRowBatch& Consume);

  TZDBUnionType FUnionType;
  bool FDistinct;
  std::vector<int32_t> FFields1, FFields2;
};

}  // namespace veltra
