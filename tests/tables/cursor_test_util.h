// Test helpers for cursors: a table T (ID integer unique, A integer, B integer, S varchar(20))
// on the test record store or on a real storage kind (in-memory, temporary), cursors over it,
// key buffers, and a filter expression made of integer comparisons that offers index
// conditions like the expression engine will.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/tables/cursor.h"
#include "engine/tables/cursor_expression.h"
#include "engine/tables/memory_database.h"
#include "engine/tables/record_layout.h"
#include "engine/tables/search_condition.h"
#include "engine/tables/temporary_database.h"
#include "tests/tables/test_table.h"

namespace veltra::test_support {

// field op value, with `op` one of the search conditions.
struct TCompare {
  std::string Field;
  TZDBSearchCondition Op;
  int32_t Value;
  int32_t Extracted = 0;
};

class TTestFilter : public TZDBCursorExpression {
 public:
  explicit TTestFilter(std::vector<TCompare> terms) : Terms(std::move(terms)) {}
  bool Evaluate(TZDBBaseCursor* Cursor, const uint8_t* Record) override {
    auto* c = static_cast<TZDBCursor*>(Cursor);
    for (const TCompare& t : Terms) {
      if (t.Extracted > 0) continue;
      ++Evaluations;
      const int32_t no = c->FieldDefs().GetDefNumberByName(t.Field);
      if (IsNullFlagSet(Record, no)) return false;
      int32_t v;
      std::memcpy(&v, Record + c->FieldDefs().GetFieldDef(no)->MemoryOffset(), 4);
      const bool ok = t.Op == scEqual        ? v == t.Value
                      : t.Op == scLower      ? v < t.Value
                      : t.Op == scGreater    ? v > t.Value
                      : t.Op == scLowerEqual ? v <= t.Value
                                             : v >= t.Value;
      if (!ok) return false;
    }
    return true;
  }
  void CreateIndexScanConditions(
      const TZDBIndexDefs& IndexDefs, TZDBBaseCursor* Cursor,
      std::vector<std::unique_ptr<TZDBScanSearchCondition>>& Conditions) override {
    auto* c = static_cast<TZDBCursor*>(Cursor);
    for (TCompare& t : Terms)
      for (int32_t d = 0; d < IndexDefs.Count(); ++d) {
        const TZDBIndexDef& def = *IndexDefs.GetIndexDef(d);
        if (def.Temporary() || def.GetIndexColumn(0).FieldName != t.Field) continue;
        if (def.GetIndexColumn(0).Descending) continue;
        auto cond = std::make_unique<TZDBScanSearchCondition>();
        cond->IndexID = def.ObjectID();
        cond->Condition = t.Op;
        cond->KeyFieldCount = 1;
        ZDBMemPtr key = c->AllocateKeyRecordBuffer();
        c->InternalInitKeyBuffer(Bytes(key));
        TZDBVariant v;
        v.SetAsInteger(t.Value);
        c->SetFieldValue(v, c->FieldDefs().GetDefNumberByName(t.Field), true, Bytes(key));
        cond->TakeKeyRecordBuffer(std::move(key), c->KeyBufferSize());
        // NULL keys come first in the index: a scan bounded only from above meets them, so
        // such a comparison stays in the evaluation (NULL never passes it).
        if (t.Op == scLower || t.Op == scLowerEqual) {
          Conditions.push_back(std::move(cond));
          continue;
        }
        cond->ParentExpressions.push_back(this);
        cond->ParentExpressionNodes.push_back(&t);
        Conditions.push_back(std::move(cond));
      }
  }
  void ExtractNode(TZDBExprNodeHandle Node) override {
    for (TCompare& t : Terms)
      if (&t == Node) ++t.Extracted;
  }
  void ReturnNode(TZDBExprNodeHandle Node) override {
    for (TCompare& t : Terms)
      if (&t == Node) --t.Extracted;
  }
  int32_t ExtractedCount() const {
    int32_t n = 0;
    for (const TCompare& t : Terms) n += t.Extracted;
    return n;
  }
  std::vector<TCompare> Terms;
  int64_t Evaluations = 0;  // comparisons made (extracted ones are not)
};

// Where the table lives.
// DiskMultiUser: a stored table whose session works in multi-user mode (every read takes a
// shared table lock and reloads the table's most-updated data).
enum class TStorage { TestStore, Memory, Temporary, Disk, DiskMultiUser };

inline const char* StorageName(TStorage kind) {
  return kind == TStorage::TestStore       ? "TestStore"
         : kind == TStorage::Memory        ? "Memory"
         : kind == TStorage::Disk          ? "Disk"
         : kind == TStorage::DiskMultiUser ? "DiskMultiUser"
                                           : "Temporary";
}

// Stored tables live in a library the tables tests do not link: the test executable that has
// them sets this maker (a new database file of the page size, ready for its first session).
inline std::function<std::unique_ptr<TZDBDatabaseData>(uint16_t page_size)>& DiskDatabaseMaker() {
  static std::function<std::unique_ptr<TZDBDatabaseData>(uint16_t)> maker;
  return maker;
}

class CursorFixture {
 public:
  explicit CursorFixture(uint16_t page_size = 1024, TStorage kind = TStorage::TestStore)
      : storage(kind), owned_db(MakeDatabase(page_size, kind)), db(*owned_db) {
    session.SetMultiUser(kind == TStorage::DiskMultiUser);
    db.ConnectSession(&session);
  }
  explicit CursorFixture(TStorage kind) : CursorFixture(1024, kind) {}
  static std::unique_ptr<TZDBDatabaseData> MakeDatabase(uint16_t page_size, TStorage kind) {
    switch (kind) {
      case TStorage::Memory:
        return std::make_unique<TZDBMemoryDatabaseData>();
      case TStorage::Temporary:
        return std::make_unique<TZDBTemporaryDatabaseData>();
      case TStorage::Disk:
      case TStorage::DiskMultiUser:
        if (!DiskDatabaseMaker())
          throw std::logic_error("no stored tables in this test executable");
        return DiskDatabaseMaker()(page_size);
      default:
        return std::make_unique<TTestDatabase>(page_size);
    }
  }
  ~CursorFixture() {
    for (auto& c : cursors) c->Close();
  }

  // Table T with fields ID, A, B, S and the given indexes (name, columns, unique).
  struct IndexSpec {
    std::string Name;
    std::vector<std::string> Columns;
    bool Unique = false;
  };
  void Create(const std::vector<IndexSpec>& indexes) {
    TZDBFieldDefs fields;
    AddField(fields, "ID", aftInteger);
    AddField(fields, "A", aftInteger);
    AddField(fields, "B", aftInteger);
    AddField(fields, "S", aftString, 20);
    TZDBIndexDefs index_defs;
    for (const IndexSpec& spec : indexes)
      AddIndexDef(*index_defs.AddCreated(), spec.Name, spec.Columns, spec.Unique);
    TTestCursor probe;
    probe.FTableName = "T";
    probe.FSession = &session;
    table = db.FindOrCreateTableData(&probe);
    TZDBConstraintDefs constraints;
    table->CreateTable(&probe, fields, index_defs, constraints);
    cursor = Open();
  }
  TZDBCursor* Open() {
    auto c = std::make_unique<TZDBCursor>();
    c->FSession = &session;
    c->Open(table);
    cursors.push_back(std::move(c));
    return cursors.back().get();
  }
  int32_t IndexID(const std::string& name) {
    return table->IndexManager()->IndexDefs().GetIndexDefByName(name)->ObjectID();
  }

  // Inserts a record through a scratch cursor; a or b below -1000 stands for NULL.
  TZDBPageItemID Insert(int32_t id, int32_t a, int32_t b, const std::string& s) {
    if (!writer) writer = Open();
    uint8_t* rec = writer->CurrentRecordBuffer();
    writer->InternalInitKeyBuffer(rec);
    auto set_int = [&](int32_t no, int32_t v) {
      if (v < -1000) return;
      TZDBVariant var;
      var.SetAsInteger(v);
      writer->SetFieldValue(var, no, true);
    };
    set_int(0, id);
    set_int(1, a);
    set_int(2, b);
    if (!s.empty()) writer->SetFieldData(3, s.c_str());
    table->InsertRecord(writer);
    return writer->CurrentRecordID;
  }
  // Gives the record new A and B values (below -1000: NULL) through the scratch cursor.
  void Update(const TZDBPageItemID& id, int32_t a, int32_t b) {
    if (!writer) writer = Open();
    writer->CurrentRecordID = id;
    writer->FirstPosition = writer->LastPosition = false;
    if (writer->GetRecordBuffer(grmCurrent) != grrOK) throw std::runtime_error("no such record");
    std::memcpy(writer->EditRecordBuffer(), writer->CurrentRecordBuffer(),
                static_cast<size_t>(writer->BookmarkOffset()));
    for (const auto& [no, v] : {std::pair{1, a}, std::pair{2, b}}) {
      TZDBVariant var;
      if (v >= -1000) var.SetAsInteger(v);
      writer->SetFieldValue(var, no, true);
    }
    if (!table->UpdateRecord(writer)) throw std::runtime_error("update refused");
  }
  void Delete(const TZDBPageItemID& id) {
    if (!writer) writer = Open();
    writer->CurrentRecordID = id;
    table->DeleteRecord(writer);
  }

  // A key buffer of the cursor with the integer fields set.
  static ZDBMemPtr Key(TZDBCursor* c, const std::vector<std::pair<std::string, int32_t>>& values) {
    ZDBMemPtr key = c->AllocateKeyRecordBuffer();
    c->InternalInitKeyBuffer(Bytes(key));
    for (const auto& [name, v] : values) {
      TZDBVariant var;
      var.SetAsInteger(v);
      c->SetFieldValue(var, c->FieldDefs().GetDefNumberByName(name), true, Bytes(key));
    }
    return key;
  }

  int32_t Int(TZDBCursor* c, const std::string& field) {
    int32_t v = 0;
    const int32_t no = c->FieldDefs().GetDefNumberByName(field);
    if (IsNullFlagSet(c->CurrentRecordBuffer(), no)) return -9999;
    std::memcpy(&v, c->CurrentRecordBuffer() + c->FieldDefs().GetFieldDef(no)->MemoryOffset(), 4);
    return v;
  }

  TStorage storage;
  std::unique_ptr<TZDBDatabaseData> owned_db;
  TZDBDatabaseData& db;
  TZDBDatabaseSession session;
  TZDBTableData* table = nullptr;
  TZDBCursor* cursor = nullptr;
  TZDBCursor* writer = nullptr;
  std::vector<std::unique_ptr<TZDBCursor>> cursors;
};

}  // namespace veltra::test_support
