// Fuzz target for the expression parser: any text, parsed as a cursor filter (in both case
// and partial-key modes) and as a value expression, either parses or raises an engine error
// (or the platform's conversion error of an impossible date literal); a parsed filter is then
// evaluated on a record and asked for index conditions, which may raise the same errors or
// the platform's arithmetic errors, but never crash, hang or read outside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>

#include "engine/core/zdb_exception.h"
#include "engine/sql/expression.h"
#include "engine/sql/lexer.h"
#include "engine/tables/constraint_def.h"
#include "engine/tables/cursor.h"
#include "engine/tables/database_session.h"
#include "engine/tables/memory_database.h"
#include "engine/tables/search_condition.h"
#include "engine/tables/table_data.h"

namespace {

using namespace veltra;

class TProbeCursor : public TZDBBaseCursor {};

// One in-memory table X (I integer, S varchar(20), D double, DT date) with an index on each
// of I and S, holding one record, and a cursor on it.
struct TTable {
  TZDBMemoryDatabaseData db;
  TZDBDatabaseSession session;
  TZDBTableData* table = nullptr;
  TZDBCursor cursor;

  TTable() {
    db.ConnectSession(&session);
    TZDBFieldDefs fields;
    auto add = [&](const char* name, TZDBAdvancedFieldType type, int32_t size) {
      TZDBFieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, size);
    };
    add("I", aftInteger, 0);
    add("S", aftString, 20);
    add("D", aftDouble, 0);
    add("DT", aftDate, 0);
    TZDBIndexDefs indexes;
    for (const char* column : {"I", "S"}) {
      TZDBIndexDef* def = indexes.AddCreated();
      def->SetName(std::string("X") + column);
      def->SetColumnCount(1);
      def->GetIndexColumn(0).FieldName = column;
    }
    TProbeCursor probe;
    probe.FTableName = "X";
    probe.FSession = &session;
    table = db.FindOrCreateTableData(&probe);
    TZDBConstraintDefs constraints;
    table->CreateTable(&probe, fields, indexes, constraints);
    cursor.FSession = &session;
    cursor.Open(table);
    uint8_t* rec = cursor.CurrentRecordBuffer();
    cursor.InternalInitKeyBuffer(rec);
    TZDBVariant v;
    v.SetAsInteger(7);
    cursor.SetFieldValue(v, 0, true);
    TZDBVariant s;
    s.SetAsAnsiString("abc");
    cursor.SetFieldValue(s, 1, true);
    table->InsertRecord(&cursor);
  }
  ~TTable() { cursor.Close(); }
};

TTable& Table() {
  static TTable* const table = new TTable();
  return *table;
}

void Try(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception&) {
    // Engine errors (EZDBException) and the platform's conversion and arithmetic errors.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TTable& t = Table();
  for (int mode = 0; mode < 2; ++mode) {
    Try([&] {
      TZDBExpression e;
      e.ParseForFilter(&t.cursor, text, mode == 1, mode == 1);
      Try([&] { e.Evaluate(&t.cursor, t.cursor.CurrentRecordBuffer()); });
      Try([&] {
        std::vector<std::unique_ptr<TZDBScanSearchCondition>> conditions;
        e.CreateIndexScanConditions(t.cursor.IndexDefs(), &t.cursor, conditions);
        for (auto& c : conditions)
          e.ExtendMultiFieldIndexCondition(t.cursor.IndexDefs(), &t.cursor, *c);
      });
    });
  }
  Try([&] {
    TZDBLexer lexer(text, nullptr, true);
    if (!lexer.GetNextCommand()) return;
    TZDBExpression e;
    e.LCursor = &t.cursor;
    e.ParseForValueExpression(lexer);
    Try([&] { e.GetValue(true); });
    Try([&] { e.GetDataType(); });
  });
  return 0;
}
