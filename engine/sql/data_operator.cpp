/*
 * Maps each TZDBDataOperator to the text that messages show for it, and gives the operator that
 * results from swapping a comparison's operands. Both are lookups over constants.
 */
#include "engine/sql/data_operator.h"

#include <array>
#include <string_view>

namespace veltra {

namespace {

// Indexed by the enum's value, so the entries must stay in TZDBDataOperator's order. An extra
// entry fails to compile; a missing one reads as an empty name.
constexpr std::array<std::string_view, kDataOperatorCount> kNames = {
    "",
    "=",
    "<>",
    ">",
    "<",
    ">=",
    "<=",
    "NOT",
    "AND",
    "OR",
    "IN",
    "NOT IN",
    "EXISTS",
    "BETWEEN",
    "NOT BETWEEN",
    "LIKE",
    "NOT LIKE",
    "IS NULL",
    "IS NOT NULL",
    "TRUE",
    "FALSE",
    "+",
    "-",
    "*",
    "/",
    "||",
    "UPPER",
    "LOWER",
    "TRIM",
    "LTRIM",
    "RTRIM",
    "LENGTH",
    "POS",
    "SUBSTRING",
    "SUM",
    "AVG",
    "MIN",
    "MAX",
    "COUNT",
    "COUNT(*)",
    "SYSDATE",
    "CURRENT_DATE",
    "CURRENT_TIME",
    "TODATE",
    "TOSTRING",
    "EXTRACT",
    "CAST",
    "LASTAUTOINC",
    "MIMETOBIN",
    "ROWNUM",
    "ABS",
    "ACOS",
    "ASIN",
    "ATAN",
    "CEIL",
    "COS",
    "EXP",
    "FLOOR",
    "LOG",
    "POWER",
    "RAND",
    "ROUND",
    "SIGN",
    "SIN",
    "SQR",
    "SQRT",
};

}  // namespace

std::string DataOperatorName(TZDBDataOperator op) {
  // op is an unsigned type, so only the upper bound needs checking.
  if (op >= kDataOperatorCount) return {};
  return std::string(kNames[op]);
}

TZDBDataOperator MirrorComparison(TZDBDataOperator op) {
  switch (op) {
    case doGT:
      return doLT;
    case doLT:
      return doGT;
    case doGE:
      return doLE;
    case doLE:
      return doGE;
    default:
      return op;
  }
}

}  // namespace veltra
