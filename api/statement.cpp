/*
 * Wraps a prepared engine query in a Statement whose State converts the UTF-8 text to code page
 * 1252, finds its parameters with the engine's lexer, decides from the script's last statement
 * whether it yields rows, and prepares the query once. Run either executes the query or opens its
 * result; Step calls Run when no row is current and advances otherwise, closing the result at its
 * end so the next Step starts over. Binding or Reset closes an open result first. The getters
 * reach the current row through State::Field and convert by ColumnType.
 */
#include "veltra/statement.h"

#include <cmath>
#include <limits>

#include "api/connection.h"
#include "api/error_translation.h"
#include "api/statement_state.h"
#include "api/value_conversion.h"
#include "engine/query/statement_text.h"
#include "engine/sql/lexer.h"
#include "platform/data/field.h"
#include "platform/data/params.h"
#include "platform/text/code_page.h"
#include "platform/text/collation.h"

namespace veltra {

namespace {

// The parameters of a text in order of first appearance, read with the engine's lexer (so
// that markers inside quotes and comments are no parameters): a name per `:name` (one for
// all its uses), an empty name per `?`.
std::vector<std::string> FindParameters(const std::string& Sql) {
  std::vector<std::string> names;
  bool named = false, positional = false;
  TZDBLexer lexer(Sql, nullptr, true);
  for (int32_t c = 0; c < lexer.NumCommands(); ++c) {
    for (const TToken& t : lexer.Command(c).Tokens) {
      // Markers come out of the lexer as tktString tokens; every other token is skipped.
      if (t.TokenType != tktString || t.Text.empty()) continue;
      if (t.Text == "?") {
        positional = true;
        names.emplace_back();
      } else if (t.Text[0] == ':' && t.Text.size() > 1 && t.Text[1] != ':') {
        const std::string name = t.Text.substr(1);
        named = true;
        bool seen = false;
        for (const std::string& n : names) seen = seen || SameText(n, name);
        if (!seen) names.push_back(name);
      }
    }
  }
  // E.g. "a = ? AND b = :x" is a misuse error.
  if (named && positional)
    api::ThrowMisuse("a statement uses either '?' or ':name' parameters, not both");
  return names;
}

// Whether the script's last statement yields rows (the result the query shows).
bool LastStatementYieldsRows(const std::string& Sql) {
  std::string_view rest(Sql);
  std::string_view last = rest;
  for (;;) {
    bool has_tokens = false;
    // Each pass cuts one statement off the front; a piece without tokens never replaces the one
    // kept, so trailing empty statements leave the answer to the last real one.
    const size_t end = FindStatementEnd(rest, has_tokens);
    if (end == std::string_view::npos) {
      if (has_tokens) last = rest;
      break;
    }
    if (has_tokens) last = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  return StatementYieldsRows(std::string(last));
}

}  // namespace

// --- State -----------------------------------------------------------------------------------

Statement::State::State(std::shared_ptr<Database::Connection> Owner,
                        Database::Connection& Connection, std::string_view Utf8Sql)
    : LOwner(std::move(Owner)), Sql(Utf8Sql) {
  bool lossless = true;
  const std::string ansi = WideToAnsi(Utf8ToWide(Utf8Sql), &lossless);
  // Parameter values are not held to this: SetTextParam can pass them as UTF-16.
  if (!lossless)
    api::ThrowMisuse(
        "the statement has characters that code page 1252 lacks; pass such text as a parameter");
  // Both scans read the 1252 text, the same text the query component is given.
  ParamNames = FindParameters(ansi);
  YieldsRows = LastStatementYieldsRows(ansi);
  Query.SetSessionName(Connection.Component->SessionName());
  Query.SetDatabaseName(Connection.Component->DatabaseName());
  // This layer finds the parameters itself; the component takes the text as it is.
  Query.SetParamCheck(false);
  Query.SetSQLText(ansi);
  for (size_t i = 0; i < ParamNames.size(); ++i) {
    // Positional parameters are named by position: the third "?" becomes "Param3".
    const std::string name =
        ParamNames[i].empty() ? "Param" + std::to_string(i + 1) : ParamNames[i];
    Query.Params().CreateParam(ftUnknown, name, ptInput);
  }
  Query.Prepare();
}

// LOwner is declared before Query and so destroyed after it: the connection stays open until the
// query component is gone, even when this State holds its last reference.
Statement::State::~State() {
  try {
    Query.Close();
    Query.UnPrepare();
  } catch (...) {  // a destructor cannot report it; the query's own end releases the rest
  }
}

TField* Statement::State::Field(int Column) const {
  // Also false once the result reached its end or was closed, so reading past the last row is a
  // misuse error.
  if (!Reading) api::ThrowMisuse("there is no current row (call Step first)");
  if (Column < 0 || Column >= static_cast<int>(Fields.size()))
    api::ThrowMisuse("column " + std::to_string(Column) + " does not exist");
  return Fields[static_cast<size_t>(Column)];
}

void Statement::State::CloseResult() {
  // Field pointers are dropped before the dataset closes so none outlives it; column names and
  // types stay for ColumnName after the end.
  Reading = false;
  Fields.clear();
  if (Query.Active()) Query.Close();
}

bool Statement::State::Run() {
  // A result left open by an earlier run is closed before the query runs again.
  CloseResult();
  RowsAffected = 0;
  if (!Query.Prepared()) Query.Prepare();
  if (!YieldsRows) {
    Query.ExecSQL();
    // A negative count from the engine reads as 0.
    RowsAffected = Query.RowsAffected() < 0 ? 0 : Query.RowsAffected();
    return false;
  }
  Query.Open();
  const int count = Query.FieldCount();
  // When the counts differ this starts false and the && below short-circuits, so ColumnAnsiNames
  // is indexed only within its size.
  bool same_names = static_cast<size_t>(count) == ColumnAnsiNames.size();
  ColumnTypes.clear();
  for (int i = 0; i < count; ++i) {
    TField* f = Query.Fields()[i];
    Fields.push_back(f);
    ColumnTypes.push_back(api::ColumnTypeOf(f->DataType()));
    same_names = same_names && f->FieldName() == ColumnAnsiNames[static_cast<size_t>(i)];
  }
  // A rerun with the same column names keeps the UTF-8 names converted before; the types are
  // rebuilt on every run.
  if (!same_names) {
    ColumnAnsiNames.clear();
    ColumnNames.clear();
    for (const TField* f : Fields) {
      ColumnAnsiNames.push_back(f->FieldName());
      ColumnNames.push_back(AnsiToUtf8(f->FieldName()));
    }
  }
  Reading = !Query.Eof();
  // An empty result closes at once but leaves ColumnNames and ColumnTypes set, so its columns can
  // still be asked for; Run then returns false as for a statement without rows.
  if (!Reading) CloseResult();
  return Reading;
}

// --- Statement -------------------------------------------------------------------------------

Statement::Statement(std::unique_ptr<State> state) : state_(std::move(state)) {}
Statement::Statement(Statement&& other) noexcept = default;
Statement& Statement::operator=(Statement&& other) noexcept = default;
Statement::~Statement() = default;

int Statement::ParameterCount() const { return static_cast<int>(state_->ParamNames.size()); }

std::string Statement::ParameterName(int index) const {
  if (index < 0 || index >= ParameterCount())
    api::ThrowMisuse("parameter " + std::to_string(index) + " does not exist");
  return AnsiToUtf8(state_->ParamNames[static_cast<size_t>(index)]);
}

int Statement::ParameterIndex(std::string_view name) const {
  // One leading ':' is stripped, so ":id" and "id" find the same parameter.
  const std::string ansi = Utf8ToAnsi(name.starts_with(':') ? name.substr(1) : name);
  // Positional parameters have empty names and never match.
  for (size_t i = 0; i < state_->ParamNames.size(); ++i)
    if (!state_->ParamNames[i].empty() && SameText(state_->ParamNames[i], ansi))
      return static_cast<int>(i);
  return -1;
}

int Statement::CheckedParameterIndex(std::string_view name) const {
  const int index = ParameterIndex(name);
  // A missing name is kNotFound, unlike a bad index, which is kMisuse.
  if (index < 0)
    throw Error(ErrorKind::kNotFound, 0, "parameter '" + std::string(name) + "' does not exist");
  return index;
}

Statement& Statement::BindValue(int index, const Value& value) {
  // The index check throws an Error itself, so it stays outside Guarded.
  if (index < 0 || index >= ParameterCount())
    api::ThrowMisuse("parameter " + std::to_string(index) + " does not exist");
  api::Guarded([&] {
    // Binding ends any open result, so the next Step runs the statement with the new value.
    state_->CloseResult();
    api::SetParam(*state_->Query.Params()[index], value);
  });
  return *this;
}

Statement& Statement::BindText(int index, std::string_view text) {
  if (index < 0 || index >= ParameterCount())
    api::ThrowMisuse("parameter " + std::to_string(index) + " does not exist");
  api::Guarded([&] {
    state_->CloseResult();
    api::SetTextParam(*state_->Query.Params()[index], text);
  });
  return *this;
}

Statement& Statement::BindValue(std::string_view name, const Value& value) {
  return BindValue(CheckedParameterIndex(name), value);
}

Statement& Statement::ClearBindings() {
  api::Guarded([&] {
    state_->CloseResult();
    for (int i = 0; i < state_->Query.Params().Count(); ++i) {
      TParam* p = state_->Query.Params()[i];
      p->Clear();
      // Resetting the type lets the next bind set it afresh from the value.
      p->DataType = ftUnknown;
    }
  });
  return *this;
}

std::int64_t Statement::Execute() {
  return api::Guarded([&] {
    // For a statement yielding rows the result is closed unread and RowsAffected stays 0, as Run
    // reset it.
    state_->Run();
    state_->CloseResult();
    return state_->RowsAffected;
  });
}

bool Statement::Step() {
  return api::Guarded([&] {
    State& s = *state_;
    // No current row (first call, after the end, a Reset or a bind): start a fresh run.
    if (!s.Reading) return s.Run();
    s.Query.Next();
    // At the end the result closes and this returns false; the following Step runs the statement
    // again.
    if (s.Query.Eof()) s.CloseResult();
    return s.Reading;
  });
}

void Statement::Reset() {
  api::Guarded([&] { state_->CloseResult(); });
}

std::int64_t Statement::RowsAffected() const { return state_->RowsAffected; }
bool Statement::YieldsRows() const { return state_->YieldsRows; }
const std::string& Statement::Sql() const { return state_->Sql; }

// --- Columns ---------------------------------------------------------------------------------

int Statement::ColumnCount() const { return static_cast<int>(state_->ColumnNames.size()); }

std::string Statement::ColumnName(int column) const {
  if (column < 0 || column >= ColumnCount())
    api::ThrowMisuse("column " + std::to_string(column) + " does not exist");
  // From the last result, still there after it was read to its end.
  return state_->ColumnNames[static_cast<size_t>(column)];
}

ColumnType Statement::GetColumnType(int column) const {
  if (column < 0 || column >= ColumnCount())
    api::ThrowMisuse("column " + std::to_string(column) + " does not exist");
  return state_->ColumnTypes[static_cast<size_t>(column)];
}

int Statement::ColumnIndex(std::string_view name) const {
  // Compared with the engine's own names, so the input is converted to code page 1252 first; the
  // first match wins.
  const std::string ansi = Utf8ToAnsi(name);
  for (size_t i = 0; i < state_->ColumnAnsiNames.size(); ++i)
    if (SameText(state_->ColumnAnsiNames[i], ansi)) return static_cast<int>(i);
  return -1;
}

int Statement::CheckedColumnIndex(std::string_view name) const {
  const int index = ColumnIndex(name);
  if (index < 0)
    throw Error(ErrorKind::kNotFound, 0, "column '" + std::string(name) + "' does not exist");
  return index;
}

// --- Values ----------------------------------------------------------------------------------

bool Statement::IsNull(int column) const {
  return api::Guarded([&] { return state_->Field(column)->IsNull(); });
}

std::optional<std::int64_t> Statement::GetInt64(int column) const {
  return api::Guarded([&]() -> std::optional<std::int64_t> {
    const TField* f = state_->Field(column);
    if (f->IsNull()) return std::nullopt;
    switch (api::ColumnTypeOf(f->DataType())) {
      // Truncated toward zero: 2.9 gives 2 and -2.9 gives -2.
      case ColumnType::kFloat:
      case ColumnType::kDecimal: {
        const double v = std::trunc(f->AsFloat());
        // 2^63 is excluded as one above the largest int64; NaN fails both comparisons and is
        // rejected too.
        if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
          throw Error(ErrorKind::kOther, 0, "the value does not fit a 64-bit integer");
        return static_cast<int64_t>(v);
      }
      case ColumnType::kBoolean:
        return f->AsBoolean() ? 1 : 0;
      default:
        // Integer columns and all other types go through the field's own conversion to a 64-bit
        // integer.
        return f->AsLargeInt();
    }
  });
}

std::optional<double> Statement::GetDouble(int column) const {
  return api::Guarded([&]() -> std::optional<double> {
    const TField* f = state_->Field(column);
    if (f->IsNull()) return std::nullopt;
    if (api::ColumnTypeOf(f->DataType()) == ColumnType::kInteger)
      return static_cast<double>(f->AsLargeInt());
    return f->AsFloat();
  });
}

std::optional<bool> Statement::GetBool(int column) const {
  return api::Guarded([&]() -> std::optional<bool> {
    const TField* f = state_->Field(column);
    if (f->IsNull()) return std::nullopt;
    return f->AsBoolean();
  });
}

std::optional<std::string> Statement::GetText(int column) const {
  return api::Guarded([&]() -> std::optional<std::string> {
    const TField* f = state_->Field(column);
    if (f->IsNull()) return std::nullopt;
    switch (api::ColumnTypeOf(f->DataType())) {
      case ColumnType::kInteger:
        return std::to_string(f->AsLargeInt());
      case ColumnType::kFloat:
      case ColumnType::kDecimal:
        return api::DoubleText(f->AsFloat());
      case ColumnType::kBoolean:
        return std::string(f->AsBoolean() ? "true" : "false");
      case ColumnType::kBlob:
        // Blob bytes are returned as they are, not converted to UTF-8.
        return f->AsString();
      case ColumnType::kDate:
        return api::DateText(api::DateFrom(f->AsDateTime()));
      case ColumnType::kTime:
        return api::TimeText(api::TimeFrom(f->AsDateTime()));
      case ColumnType::kDateTime: {
        const TDateTime v = f->AsDateTime();
        return api::DateText(api::DateFrom(v)) + " " + api::TimeText(api::TimeFrom(v));
      }
      default:
        break;
    }
    const TFieldType t = f->DataType();
    // Wide field types are read as UTF-16 and converted; the rest hold 1252 bytes.
    if (t == ftWideString || t == ftFixedWideChar || t == ftWideMemo)
      return WideToUtf8(f->AsWideString());
    std::string text = f->AsString();
    // ASCII bytes read the same in 1252 and UTF-8, so the conversion is skipped.
    if (api::IsAscii(text)) return text;
    return AnsiToUtf8(text);
  });
}

std::optional<Blob> Statement::GetBlob(int column) const {
  return api::Guarded([&]() -> std::optional<Blob> {
    const TField* f = state_->Field(column);
    if (f->IsNull()) return std::nullopt;
    std::string bytes;
    // Blobs keep their raw bytes; any other type gives the bytes of its UTF-8 text, which cannot
    // be nullopt here as the null case returned above.
    if (api::ColumnTypeOf(f->DataType()) == ColumnType::kBlob)
      bytes = f->AsString();
    else
      bytes = *GetText(column);
    const auto* p = reinterpret_cast<const std::byte*>(bytes.data());
    return Blob(p, p + bytes.size());
  });
}

std::optional<LocalDate> Statement::GetDate(int column) const {
  return api::Guarded([&]() -> std::optional<LocalDate> {
    const TField* f = state_->Field(column);
    if (f->IsNull()) return std::nullopt;
    // Any field is read through AsDateTime and only its date part kept; GetTime keeps the time
    // part.
    return api::DateFrom(f->AsDateTime());
  });
}

std::optional<TimeOfDay> Statement::GetTime(int column) const {
  return api::Guarded([&]() -> std::optional<TimeOfDay> {
    const TField* f = state_->Field(column);
    if (f->IsNull()) return std::nullopt;
    return api::TimeFrom(f->AsDateTime());
  });
}

std::optional<DateTime> Statement::GetDateTime(int column) const {
  return api::Guarded([&]() -> std::optional<DateTime> {
    const TField* f = state_->Field(column);
    if (f->IsNull()) return std::nullopt;
    return api::DateTimeFrom(f->AsDateTime());
  });
}

Value Statement::Get(int column) const {
  // IsNull raises State::Field's misuse errors first, so a bad column or no current row fails
  // here.
  if (IsNull(column)) return Value{};
  switch (GetColumnType(column)) {
    case ColumnType::kInteger: return Value{*GetInt64(column)};
    case ColumnType::kFloat:
    // Decimal columns come back as double, like floats.
    case ColumnType::kDecimal: return Value{*GetDouble(column)};
    case ColumnType::kBoolean: return Value{*GetBool(column)};
    case ColumnType::kBlob: return Value{*GetBlob(column)};
    case ColumnType::kDate: return Value{*GetDate(column)};
    case ColumnType::kTime: return Value{*GetTime(column)};
    case ColumnType::kDateTime: return Value{*GetDateTime(column)};
    default: return Value{*GetText(column)};
  }
}

}  // namespace veltra
