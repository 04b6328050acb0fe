#include "tools/veltra/sql_runner.h"

#include <stdexcept>
#include <vector>

#include "engine/components/database.h"
#include "engine/query/query.h"
#include "engine/query/statement_text.h"
#include "platform/data/field.h"
#include "platform/text/code_page.h"
#include "tools/veltra/result_printer.h"
#include "tools/veltra/select_list_text.h"
#include "platform/csv/value_text.h"

namespace veltra::shell {

int64_t SqlRunner::Run(const std::string& Utf8Sql, ResultPrinter& Printer) {
  bool lossless = true;
  const std::string sql = WideToAnsi(Utf8ToWide(Utf8Sql), &lossless);
  if (!lossless) throw std::runtime_error("the statement has characters that code page 1252 lacks");
  TZDBQuery query;
  query.SetDatabaseName(LDatabase.DatabaseName());
  // The text goes to the engine as it is: ":name" is not taken for a parameter marker.
  query.SetParamCheck(false);
  query.SetSQLText(sql);
  // SELECT ... INTO makes a table and runs once, like a statement without rows.
  if (!StatementYieldsRows(sql)) {
    query.ExecSQL();
    return query.RowsAffected() < 0 ? 0 : query.RowsAffected();
  }
  query.Open();
  std::vector<ResultColumn> columns;
  std::vector<TField*> fields;
  std::vector<std::string> names;
  for (int i = 0; i < query.FieldCount(); ++i) {
    TField* f = query.Fields()[i];
    fields.push_back(f);
    names.push_back(AnsiToUtf8(f->FieldName()));
  }
  // A computed column is headed by its expression's text rather than the generated name.
  names = ColumnHeaders(Utf8Sql, std::move(names));
  for (size_t i = 0; i < fields.size(); ++i)
    columns.push_back({names[i], IsNumericFieldType(fields[i]->DataType())});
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
