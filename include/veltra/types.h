/// @file types.h
/// @brief The value types exchanged with the engine: how columns and parameters look in C++.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "veltra/export.h"

namespace veltra {

/// Bytes of a BLOB or a binary column.
using Blob = std::vector<std::byte>;
/// A calendar date (no time zone; the engine stores dates as they are given).
using LocalDate = std::chrono::year_month_day;
/// A time of day: milliseconds since midnight (0 to 86,399,999).
using TimeOfDay = std::chrono::milliseconds;
/// A date with a time of day, to the millisecond, without a time zone.
using DateTime = std::chrono::local_time<std::chrono::milliseconds>;

/// Any one value: std::monostate stands for SQL NULL. Integers of every width arrive as
/// std::int64_t, floating and currency values as double, text as UTF-8.
using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string, Blob, LocalDate,
                           TimeOfDay, DateTime>;

/// The kind of a result column, from its declared SQL type.
enum class ColumnType {
  kInteger,   ///< SMALLINT, INTEGER, LARGEINT, BYTE and the other whole numbers; autoincrement
  kFloat,     ///< FLOAT, DOUBLE, EXTENDED, SINGLE
  kDecimal,   ///< CURRENCY, DECIMAL, NUMERIC (read as double)
  kBoolean,   ///< BOOLEAN
  kText,      ///< CHAR, VARCHAR, their wide forms, CLOB, memo and GUID columns
  kBlob,      ///< BLOB, BYTES, VARBYTES
  kDate,      ///< DATE
  kTime,      ///< TIME
  kDateTime,  ///< TIMESTAMP, DATETIME
  kOther      ///< anything else
};

/// The SQL-like name of a column type ("INTEGER", "TEXT" ...), for messages.
VELTRA_API const char* ColumnTypeName(ColumnType type) noexcept;

}  // namespace veltra
