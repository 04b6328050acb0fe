#include "tools/veltra/sql_runner.h"

#include <stdexcept>
#include <vector>

#include "engine/components/database.h"
#include "engine/core/zdb_exception.h"
#include "engine/query/query.h"
#include "platform/data/field.h"
#include "platform/text/code_page.h"
#include "platform/text/collation.h"
#include "tools/veltra/result_printer.h"
#include "tools/veltra/value_text.h"

namespace veltra::shell {

namespace {

// Native code of opening a query whose last statement yields no rows.
constexpr int32_t kNoResultSet = 20001;

}  // namespace

bool ReturnsRows(const std::string& Sql) {
  size_t i = 0;
  for (;;) {
    while (i < Sql.size() && (Sql[i] == ' ' || Sql[i] == '\t' || Sql[i] == '\r' || Sql[i] == '\n'))
      ++i;
    if (Sql.compare(i, 2, "--") == 0) {
      i = Sql.find('\n', i);
      if (i == std::string::npos) return false;
    } else if (Sql.compare(i, 2, "/*") == 0) {
      i = Sql.find("*/", i);
      if (i == std::string::npos) return false;
      i += 2;
    } else {
      break;
    }
  }
  if (i < Sql.size() && Sql[i] == '(') return true;
  size_t end = i;
  while (end < Sql.size() &&
         ((Sql[end] >= 'A' && Sql[end] <= 'Z') || (Sql[end] >= 'a' && Sql[end] <= 'z')))
    ++end;
  return SameText(Sql.substr(i, end - i), "SELECT");
}

int64_t SqlRunner::Run(const std::string& Utf8Sql, ResultPrinter& Printer) {
  bool lossless = true;
  const std::string sql = WideToAnsi(Utf8ToWide(Utf8Sql), &lossless);
  if (!lossless) throw std::runtime_error("the statement has characters that code page 1252 lacks");
  TZDBQuery query;
  query.SetDatabaseName(LDatabase.DatabaseName());
  // The text goes to the engine as it is: ":name" is not taken for a parameter marker.
  query.SetParamCheck(false);
  query.SetSQLText(sql);
  if (!ReturnsRows(sql)) {
    query.ExecSQL();
    return query.RowsAffected() < 0 ? 0 : query.RowsAffected();
  }
  try {
    query.Open();
  } catch (const EZDBException& e) {
    // SELECT ... INTO makes a table and shows nothing.
    if (e.NativeError() == kNoResultSet) return query.RowsAffected() < 0 ? 0 : query.RowsAffected();
    throw;
  }
  std::vector<ResultColumn> columns;
  std::vector<TField*> fields;
  for (int i = 0; i < query.FieldCount(); ++i) {
    TField* f = query.Fields()[i];
    fields.push_back(f);
    columns.push_back({AnsiToUtf8(f->FieldName()), IsNumericFieldType(f->DataType())});
  }
  Printer.Begin(std::move(columns));
  std::vector<ResultValue> row(fields.size());
  for (query.First(); !query.Eof(); query.Next()) {
    for (size_t i = 0; i < fields.size(); ++i) row[i] = FieldText(*fields[i]);
    Printer.Row(row);
  }
  Printer.End();
  query.Close();
  return 0;
}

}  // namespace veltra::shell
