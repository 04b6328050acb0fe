/*
 * Reads every record of a table opened read-only and either hands each row's field texts to a
 * ResultPrinter or writes one INSERT line per record to a stream. Both functions collect the field
 * pointers once after Open, then walk First to Eof, converting each field with FieldText, where an
 * absent value stands for NULL.
 */
#include "tools/veltra/table_rows.h"

#include <vector>

#include "engine/components/table.h"
#include "platform/data/field.h"
#include "platform/text/code_page.h"
#include "tools/veltra/result_printer.h"
#include "tools/veltra/schema_text.h"
#include "platform/csv/value_text.h"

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
  // Sized once and reused: every cell is overwritten for each record before Printer.Row sees it.
  std::vector<ResultValue> row(fields.size());
  for (table.First(); !table.Eof(); table.Next()) {
    for (size_t i = 0; i < fields.size(); ++i) row[i] = FieldText(*fields[i]);
    Printer.Row(row);
  }
  Printer.End();
  table.Close();
  // The count comes from the printer rather than from a local counter.
  return Printer.RowCount();
}

int64_t DumpTableRows(const std::string& DatabaseName, const std::string& TableName,
                      std::ostream& Out) {
  TZDBTable table;
  table.SetDatabaseName(DatabaseName);
  table.SetTableName(TableName);
  table.SetReadOnly(true);
  table.Open();
  std::vector<TField*> fields;
  for (int i = 0; i < table.FieldCount(); ++i) fields.push_back(table.Fields()[i]);
  // Built once per table; each record starts from a copy of it.
  const std::string head = "INSERT INTO " + AnsiToUtf8(SqlName(TableName)) + " VALUES (";
  int64_t count = 0;
  std::string line;
  for (table.First(); !table.Eof(); table.Next()) {
    line = head;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line += ", ";
      const std::optional<std::string> text = FieldText(*fields[i]);
      const TFieldType type = fields[i]->DataType();
      if (!text) {
        line += "NULL";
      } else if (type == ftBoolean) {
        // Any text other than "true" gives FALSE.
        line += *text == "true" ? "TRUE" : "FALSE";
      } else if (IsNumericFieldType(type)) {
        line += *text;
      } else {
        // Each quote is doubled, so O'Brien is written as 'O''Brien'.
        line += '\'';
        for (char c : *text) {
          if (c == '\'') line += '\'';
          line += c;
        }
        line += '\'';
      }
    }
    line += ");\n";
    Out << line;
    ++count;
  }
  table.Close();
  return count;
}

}  // namespace veltra::shell
