#include "tools/veltra/table_rows.h"

#include <vector>

#include "engine/components/table.h"
#include "platform/data/field.h"
#include "platform/text/code_page.h"
#include "tools/veltra/result_printer.h"
#include "tools/veltra/value_text.h"

namespace veltra::shell {

int64_t PrintTableRows(const std::string& DatabaseName, const std::string& TableName,
                       ResultPrinter& Printer) {
  TZDBTable table;
  table.SetDatabaseName(DatabaseName);
  table.SetTableName(TableName);
  table.SetReadOnly(true);
  table.Open();
  std::vector<ResultColumn> columns;
  std::vector<TField*> fields;
  for (int i = 0; i < table.FieldCount(); ++i) {
    TField* f = table.Fields()[i];
    fields.push_back(f);
    columns.push_back({AnsiToUtf8(f->FieldName()), IsNumericFieldType(f->DataType())});
  }
  Printer.Begin(std::move(columns));
  std::vector<ResultValue> row(fields.size());
  for (table.First(); !table.Eof(); table.Next()) {
    for (size_t i = 0; i < fields.size(); ++i) row[i] = FieldText(*fields[i]);
    Printer.Row(row);
  }
  Printer.End();
  table.Close();
  return Printer.RowCount();
}

}  // namespace veltra::shell
