// TZDBQueryParseDepthGuard: bounds the nesting of query expressions, parenthesised table
// references and subqueries while they are parsed, sharing one per-thread count with the
// expression parser, so that no text can exhaust the stack. Raises 30508 past the bound.
#pragma once

#include "engine/core/zdb_exception.h"
#include "engine/sql/expression_parser.h"
#include "engine/sql/subquery_provider.h"
#include "engine/sql/token.h"

namespace veltra {

class TZDBQueryParseDepthGuard {
 public:
  // Each query level counts as several expression levels: it opens parsers of its own.
  static constexpr int32_t kLevelWeight = 4;

  explicit TZDBQueryParseDepthGuard(const TToken& At) {
    int32_t& depth = ZDBInheritedParseDepth();
    if (depth + kLevelWeight > TZDBExprParser::kMaxNestingDepth)
      throw EZDBException(kErrNestingTooDeep, "Query is nested too deeply at line %d, column %d",
                          {At.LineNum, At.ColumnNum});
    depth += kLevelWeight;
  }
  ~TZDBQueryParseDepthGuard() { ZDBInheritedParseDepth() -= kLevelWeight; }
  TZDBQueryParseDepthGuard(const TZDBQueryParseDepthGuard&) = delete;
  TZDBQueryParseDepthGuard& operator=(const TZDBQueryParseDepthGuard&) = delete;
};

}  // namespace veltra
