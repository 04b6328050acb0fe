// A database file opened through a database component for the SQL statement tests, with
// helpers that run scripts through the SQL processor and read whole tables back as text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/engine_error.h"
#include "engine/components/table.h"
#include "engine/query/query.h"
#include "engine/query/sql_processor.h"
#include "os/test_dir.h"
#include "tests/support/native_error.h"

namespace veltra::query_test {

// The native code of the EZDBException `f` raises, the (negative) result code of an
// EZDBEngineError, or 0 when it raises nothing.
inline int CodeOf(const std::function<void()>& f, std::string* message = nullptr) {
  try {
    return test_support::NativeErrorOf(f, message);
  } catch (const EZDBEngineError& e) {
    if (message != nullptr) *message = e.Message();
    return e.ErrorCode();
  }
}

class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    db_name_ = "QDB" + std::to_string(++n);
    db_ = std::make_unique<TZDBDatabase>();
    db_->SetDatabaseName(db_name_);
    db_->SetDatabaseFileName(dir_.Path("q.zdb"));
    db_->SetMaxConnections(8);
    db_->CreateDatabase();
    db_->Open();
  }
  void TearDown() override {
    processor_.reset();
    db_->Close();
  }
  TZDBSQLQueryContext Context() const {
    TZDBSQLQueryContext c;
    c.Database = db_.get();
    return c;
  }
  // Runs a script on a fresh processor kept until the next Run; returns RowsAffected.
  int64_t Run(const std::string& sql) {
    processor_.reset();
    processor_ = std::make_unique<TZDBLocalSQLProcessor>(Context());
    processor_->PrepareStatement(sql);
    processor_->ExecuteQuery();
    return processor_->RowsAffected();
  }
  // The first column of a query's rows, joined by ",".
  std::string Column(const std::string& sql) {
    Run(sql);
    TZDBTable* rows = processor_->LastCommand()->GetResultDataset();
    std::string out;
    for (rows->First(); !rows->Eof(); rows->Next())
      out += (out.empty() ? "" : ",") + rows->Fields()[0]->AsString();
    return out;
  }
  // The native code Run raises (0 for none).
  int RunCode(const std::string& sql, std::string* message = nullptr) {
    return CodeOf([&] { Run(sql); }, message);
  }
  // A query component on the test's database with this text (none when empty).
  std::unique_ptr<TZDBQuery> NewQuery(const std::string& sql) {
    auto q = std::make_unique<TZDBQuery>();
    q->SetDatabaseName(db_name_);
    if (!sql.empty()) q->SetSQLText(sql);
    return q;
  }
  std::unique_ptr<TZDBTable> OpenTable(const std::string& name) {
    auto t = std::make_unique<TZDBTable>();
    t->SetDatabaseName(db_name_);
    t->SetTableName(name);
    t->Open();
    return t;
  }
  // Every record as "v1|v2|..." (NULL for nulls), in the table's natural order.
  std::vector<std::string> Rows(const std::string& name) {
    auto t = OpenTable(name);
    std::vector<std::string> out;
    for (t->First(); !t->Eof(); t->Next()) {
      std::string row;
      for (int i = 0; i < t->Fields().Count(); ++i) {
        if (i > 0) row += "|";
        TField* f = t->Fields()[i];
        row += f->IsNull() ? "NULL" : f->AsString();
      }
      out.push_back(row);
    }
    return out;
  }

  test_support::TestDir dir_;
  std::string db_name_;
  std::unique_ptr<TZDBDatabase> db_;
  std::unique_ptr<TZDBLocalSQLProcessor> processor_;
};

}  // namespace veltra::query_test
