/*
 * Maps each ColumnType to an upper-case name.
 */
#include "veltra/types.h"

namespace veltra {

const char* ColumnTypeName(ColumnType type) noexcept {
  switch (type) {
    case ColumnType::kInteger: return "INTEGER";
    case ColumnType::kFloat: return "FLOAT";
    case ColumnType::kDecimal: return "DECIMAL";
    case ColumnType::kBoolean: return "BOOLEAN";
    case ColumnType::kText: return "TEXT";
    case ColumnType::kBlob: return "BLOB";
    case ColumnType::kDate: return "DATE";
    case ColumnType::kTime: return "TIME";
    case ColumnType::kDateTime: return "DATETIME";
    case ColumnType::kOther: return "OTHER";
  }
  // Reached only for a value that matches no enumerator, which then also reads as "OTHER".
  return "OTHER";
}

}  // namespace veltra
