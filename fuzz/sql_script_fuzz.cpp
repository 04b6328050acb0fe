// Fuzz target for SQL scripts: any text runs through the SQL processor against a small
// in-memory database (two tables of a few rows, made afresh for each input) and either
// succeeds or raises the engine's or the dataset framework's error; nothing else may happen.
// Scripts are kept short (length and statement count) so that statements that multiply rows
// (INSERT ... SELECT of a join) cannot grow the work without bound.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/session_list.h"
#include "engine/core/zdb_exception.h"
#include "engine/query/query_layer.h"
#include "engine/query/sql_processor.h"
#include "platform/text/exception.h"

namespace {

using namespace veltra;

constexpr size_t kMaxScript = 600;
constexpr int32_t kMaxStatements = 6;

TZDBDatabase* MemoryDatabase() {
  static TZDBDatabase* db = [] {
    TZDBSession* session = ZDBSessions().GetSessionByName("");
    return session->OpenDatabase("MEMORY");
  }();
  return db;
}

// Runs the script, then (Runs = 2) once more with another parameter value: a one-statement
// script then runs again from its first parse.
void RunScript(const std::string& sql, int Runs = 1) {
  TZDBSQLQueryContext context;
  context.Database = MemoryDatabase();
  context.InMemory = true;
  TZDBLocalSQLProcessor p(context);
  TZDBSQLParam* a = p.SQLParams().AddCreated();
  a->SetName("a");
  a->Clear(bftSignedInt32);
  a->SetAsInt64(2);
  p.PrepareStatement(sql);
  for (int run = 0; run < Runs; ++run) {
    if (run > 0) a->SetAsInt64(3);
    try {
      p.ExecuteQuery();
    } catch (const Exception&) {
      // Refusals are expected answers to arbitrary text.
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  veltra::InstallQueryLayer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxScript) return 0;
  const std::string script(reinterpret_cast<const char*>(data), size);
  // Few statements: count the separators outside any reasoning about quotes (a bound, not a
  // parse).
  int32_t separators = 0;
  for (char c : script) separators += c == ';';
  if (separators >= kMaxStatements) return 0;
  RunScript(
      "DROP TABLE t; DROP TABLE u;"
      "CREATE TABLE t (id AUTOINC, a INTEGER, b VARCHAR(10) DEFAULT 'x', c FLOAT, "
      "PRIMARY KEY (id), INDEX (a));"
      "CREATE TABLE u (k INTEGER, s VARCHAR(5));"
      "INSERT INTO t (a, b, c) VALUES (1, 'uno', 1.5), (2, 'due', NULL), (NULL, 'tre', 3);"
      "INSERT INTO u VALUES (1, 'x'), (2, NULL)");
  // A transaction the script leaves open must not leak into the next input.
  RunScript(script, 2);
  if (MemoryDatabase()->InTransaction()) {
    try {
      MemoryDatabase()->Rollback();
    } catch (const Exception&) {
      // Nothing to undo.
    }
  }
  return 0;
}
