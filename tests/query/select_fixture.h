// A database file for query tests, tables made through table components, and statements run
// straight through the statement classes, with results read back as text rows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/core/variant.h"
#include "engine/query/sql_union.h"
#include "engine/sql/lexer.h"
#include "engine/sql/sql_params.h"
#include "os/test_dir.h"
#include "platform/text/number_text.h"
#include "tests/support/native_error.h"

namespace veltra::select_test {

using Rows = std::vector<std::vector<std::string>>;

// A value as text: NULL, integers in decimal, floats with up to 12 significant digits.
inline std::string ValueText(const TZDBVariant& v) {
  if (v.IsNull()) return "NULL";
  if (IsBaseIntegerType(v.DataType())) return std::to_string(v.AsInt64());
  if (IsBaseFloatType(v.DataType()) || v.DataType() == bftCurrency) {
    const double d = v.AsDouble();
    if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.12g", d);
    return buf;
  }
  if (v.DataType() == bftLogical) return v.AsBoolean() ? "true" : "false";
  return v.AsAnsiString();
}

// Reads every row of the table from its first on.
inline Rows ReadRows(TZDBTable& t) {
  Rows out;
  TZDBVariant v;
  for (t.First(); !t.Eof(); t.Next()) {
    std::vector<std::string> row;
    for (int i = 0; i < t.FieldCount(); ++i) {
      // A BLOB field's record slot holds a reference: its value is the content.
      TField* f = t.Fields().FieldByNumber(i + 1);
      std::string blob;
      if (f != nullptr && f->IsBlob()) {
        row.push_back(t.GetBlobData(f, blob) ? blob : "NULL");
        continue;
      }
      t.GetFieldValue(v, i, false);
      row.push_back(ValueText(v));
    }
    out.push_back(std::move(row));
  }
  return out;
}

inline Rows Sorted(Rows r) {
  std::sort(r.begin(), r.end());
  return r;
}

struct ColumnSpec {
  std::string name;
  TZDBAdvancedFieldType type;
  int32_t size = 0;
};

class SelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TZDBDatabase>();
    db_->SetDatabaseName("QDB");
    db_->SetDatabaseFileName(dir_.Path("q.zdb"));
    db_->CreateDatabase();
    db_->Open();
    ctx_.Database = db_.get();
  }
  void TearDown() override {
    last_.reset();
    db_->Close();
  }

  // Creates a table with the columns and "name:fields" indexes, and fills it; a cell "NULL"
  // stays null, other cells are converted from text to the column's type.
  void MakeTable(const std::string& name, const std::vector<ColumnSpec>& cols,
                 const std::vector<std::vector<std::string>>& rows,
                 const std::vector<std::pair<std::string, std::string>>& indexes = {}) {
    TZDBTable t;
    t.SetDatabaseName("QDB");
    t.SetTableName(name);
    for (const ColumnSpec& c : cols) t.AdvFieldDefs().Add(c.name, c.type, c.size);
    for (const auto& ix : indexes) t.AdvIndexDefs().Add(ix.first, ix.second, 0);
    t.CreateTable();
    AppendRows(name, cols, rows);
  }

  // Appends the rows to an existing table (cells as MakeTable takes them).
  void AppendRows(const std::string& name, const std::vector<ColumnSpec>& cols,
                  const std::vector<std::vector<std::string>>& rows) {
    TZDBTable t;
    t.SetDatabaseName("QDB");
    t.SetTableName(name);
    t.Open();
    for (const auto& r : rows) {
      t.Append();
      for (size_t i = 0; i < r.size(); ++i) {
        TZDBVariant v;
        if (r[i] != "NULL") {
          v.SetAsAnsiString(r[i]);
          v.Cast(AdvancedToBaseFieldType(cols[i].type));
        }
        t.SetFieldValue(v, static_cast<int32_t>(i), false);
      }
      t.Post();
    }
    t.Close();
  }

  // Runs one SELECT and returns its rows (in result order).
  Rows Query(const std::string& sql, TZDBSQLParams* params = nullptr, bool live = false) {
    last_.reset();
    lex_ = std::make_unique<TZDBLexer>(sql, params, params == nullptr);
    lex_->GetNextCommand();
    last_ = std::make_unique<TZDBSQLUnion>(*lex_, ctx_);
    TToken t;
    if (lex_->GetCurrentToken(t))
      throw EZDBException(20260,
                          "End of SQL command expected, but '%s' found at line %d, column %d",
                          {t.Text, t.LineNum, t.ColumnNum});
    read_only_ = last_->ExecSQL(ctx_, live).ReadOnly;
    return ReadRows(*last_->GetResultDataset());
  }
  int Code(const std::string& sql, std::string* message = nullptr) {
    return test_support::NativeErrorOf([&] { Query(sql); }, message);
  }

  test_support::TestDir dir_;
  std::unique_ptr<TZDBDatabase> db_;
  TZDBSQLQueryContext ctx_;
  std::unique_ptr<TZDBLexer> lex_;
  std::unique_ptr<TZDBSQLUnion> last_;
  bool read_only_ = false;
};

}  // namespace veltra::select_test
