/// @file statement.h
/// @brief A prepared statement: parsed once, run many times with new parameter values.
///
/// Parameters are numbered from 0 in the order they first appear in the text; a `:name`
/// that appears twice is one parameter. A statement uses either `?` or `:name` markers, not
/// both. Columns of a result are numbered from 0. Getters return std::nullopt for NULL.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veltra/export.h"
#include "veltra/types.h"

namespace veltra {

/// A statement prepared by Database::Prepare. Movable, not copyable. Keeps its connection
/// open while it lives. A prepared INSERT, UPDATE or DELETE also keeps its table open between
/// runs, which makes statements that need the table to themselves (CREATE INDEX, ALTER,
/// DROP) fail until the Statement is destroyed.
class VELTRA_API Statement {
 public:
  /// Moving leaves `other` empty: only destroying it or assigning to it is allowed then.
  ///@{
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ///@}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // --- Parameters ---------------------------------------------------------------------------

  /// The number of parameters.
  int ParameterCount() const;
  /// The name of parameter `index` without its colon ("" for a `?`).
  std::string ParameterName(int index) const;
  /// The index of the parameter named `name` (compared without regard to case), or -1.
  int ParameterIndex(std::string_view name) const;

  /// Sets parameter `index` (or the one named `name`, with or without its colon) to `value`;
  /// the value stays until it is set again or ClearBindings is called. An unset parameter is
  /// NULL. Binding closes a result still being read. Returns the statement, for chaining.
  ///@{
  Statement& BindValue(int index, const Value& value);
  Statement& BindValue(std::string_view name, const Value& value);
  ///@}

  /// Typed forms of BindValue: std::nullopt for NULL, bool, any integer, any floating-point
  /// number, UTF-8 text, bytes, LocalDate, TimeOfDay, DateTime, or a std::optional of one of them.
  ///@{
  Statement& Bind(int index, std::nullopt_t) { return BindValue(index, Value{}); }
  Statement& Bind(int index, bool value) { return BindValue(index, Value{value}); }
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Statement& Bind(int index, T value) {
    return BindValue(index, Value{static_cast<std::int64_t>(value)});
  }
  template <std::floating_point T>
  Statement& Bind(int index, T value) {
    return BindValue(index, Value{static_cast<double>(value)});
  }
  Statement& Bind(int index, std::string_view text) { return BindText(index, text); }
  Statement& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
  Statement& Bind(int index, const std::string& text) { return Bind(index, std::string_view(text)); }
  Statement& Bind(int index, std::span<const std::byte> bytes) {
    return BindValue(index, Value{Blob(bytes.begin(), bytes.end())});
  }
  Statement& Bind(int index, const Blob& bytes) { return BindValue(index, Value{bytes}); }
  Statement& Bind(int index, const LocalDate& date) { return BindValue(index, Value{date}); }
  Statement& Bind(int index, const TimeOfDay& time) { return BindValue(index, Value{time}); }
  Statement& Bind(int index, const DateTime& moment) { return BindValue(index, Value{moment}); }
  template <class T>
  Statement& Bind(int index, const std::optional<T>& value) {
    return value ? Bind(index, *value) : Bind(index, std::nullopt);
  }
  ///@}

  /// The typed forms by parameter name (throw an Error of kind kNotFound for an unknown name).
  ///@{
  template <class T>
  Statement& Bind(std::string_view name, const T& value) {
    return Bind(CheckedParameterIndex(name), value);
  }
  Statement& Bind(std::string_view name, const char* text) {
    return Bind(CheckedParameterIndex(name), text);
  }
  ///@}
  /// Makes every parameter NULL again.
  Statement& ClearBindings();

  // --- Running ------------------------------------------------------------------------------

  /// Runs the statement with the current parameter values and discards any rows; the number
  /// of records it changed.
  std::int64_t Execute();
  /// Steps through the result: the first call runs the statement, every call moves to the
  /// next row. True while there is a row to read; false at the end (and for a statement that
  /// yields no rows, which has then run). After false, the next call runs it again.
  bool Step();
  /// Ends reading the current result; the next Step runs the statement again.
  void Reset();
  /// Records changed by the last run (0 for a statement that yields rows).
  std::int64_t RowsAffected() const;
  /// Whether the statement yields rows (decided when it is prepared).
  bool YieldsRows() const;
  /// The text the statement was prepared from.
  const std::string& Sql() const;

  // --- Columns of the last result (known once Step has run it, also when it had no rows) --

  /// The number of columns.
  int ColumnCount() const;
  /// The name of column `column` (UTF-8).
  std::string ColumnName(int column) const;
  /// The kind of column `column`.
  ColumnType GetColumnType(int column) const;
  /// The index of the column named `name` (compared without regard to case), or -1.
  int ColumnIndex(std::string_view name) const;

  // --- Values of the current row ------------------------------------------------------------

  /// Whether column `column` of the current row is NULL.
  bool IsNull(int column) const;
  /// Whole numbers; a float is truncated, a boolean reads 0 or 1; text must hold a number.
  std::optional<std::int64_t> GetInt64(int column) const;
  /// Numbers of every kind as double.
  std::optional<double> GetDouble(int column) const;
  /// Booleans (numbers read as their truth value).
  std::optional<bool> GetBool(int column) const;
  /// Text in UTF-8. Numbers read as plain decimal text with "." (never grouped), dates as
  /// "YYYY-MM-DD", times as "HH:MM:SS[.mmm]", BLOBs as their bytes.
  std::optional<std::string> GetText(int column) const;
  /// The bytes of a BLOB or binary column (other columns: the bytes of their text).
  std::optional<Blob> GetBlob(int column) const;
  /// The date of a DATE or TIMESTAMP column.
  std::optional<LocalDate> GetDate(int column) const;
  /// The time of day of a TIME or TIMESTAMP column.
  std::optional<TimeOfDay> GetTime(int column) const;
  /// The date and time of a TIMESTAMP (or DATE, at midnight) column.
  std::optional<DateTime> GetDateTime(int column) const;
  /// The value in its natural C++ form (std::monostate for NULL).
  Value Get(int column) const;

  /// The getters by column name (throw an Error of kind kNotFound for an unknown name).
  ///@{
  std::optional<std::int64_t> GetInt64(std::string_view name) const { return GetInt64(CheckedColumnIndex(name)); }
  std::optional<double> GetDouble(std::string_view name) const { return GetDouble(CheckedColumnIndex(name)); }
  std::optional<bool> GetBool(std::string_view name) const { return GetBool(CheckedColumnIndex(name)); }
  std::optional<std::string> GetText(std::string_view name) const { return GetText(CheckedColumnIndex(name)); }
  std::optional<Blob> GetBlob(std::string_view name) const { return GetBlob(CheckedColumnIndex(name)); }
  std::optional<LocalDate> GetDate(std::string_view name) const { return GetDate(CheckedColumnIndex(name)); }
  std::optional<TimeOfDay> GetTime(std::string_view name) const { return GetTime(CheckedColumnIndex(name)); }
  std::optional<DateTime> GetDateTime(std::string_view name) const { return GetDateTime(CheckedColumnIndex(name)); }
  ///@}

 private:
  friend class Database;
  struct State;
  explicit Statement(std::unique_ptr<State> state);
  /// Bind for text, without making a Value of it first.
  Statement& BindText(int index, std::string_view text);
  /// ParameterIndex / ColumnIndex that throw an Error of kind kNotFound for an unknown name.
  int CheckedParameterIndex(std::string_view name) const;
  int CheckedColumnIndex(std::string_view name) const;
  std::unique_ptr<State> state_;
};

}  // namespace veltra
