// Helpers for tests of stored tables: a database file in a fresh directory, connections to it
// (a database object with its sessions and cursors), a table ORDERS with every kind of
// definition, and inserting, changing, deleting and reading records through a cursor the way
// the local cursor does it (table locks in multi-user mode, autoincrement values, constraints,
// BLOB streams written into the record buffer and released after reading).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/variant.h"
#include "engine/disk/disk_blob_manager.h"
#include "engine/disk/disk_database_data.h"
#include "engine/disk/disk_record_manager.h"
#include "engine/disk/disk_table_data.h"
#include "engine/storage/database_table_lock_manager.h"
#include "engine/storage/disk_page_manager.h"
#include "engine/storage/free_space_manager.h"
#include "engine/tables/constraint_manager.h"
#include "engine/tables/cursor.h"
#include "engine/tables/database_session.h"
#include "engine/tables/field_manager.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/record_layout.h"
#include "os/test_dir.h"
#include "tests/support/native_error.h"
#include "tests/support/table_defs.h"

namespace veltra::disk_table_test {

inline int CodeOf(const std::function<void()>& f) { return test_support::NativeErrorOf(f); }

// Fields of ORDERS.
constexpr int32_t kId = test_support::kOrdersId;        // autoincrement, primary index PK_ID
constexpr int32_t kName = test_support::kOrdersName;    // varchar(30), index IDX_NAME, not null
constexpr int32_t kPrice = test_support::kOrdersPrice;  // double, check >= 0
constexpr int32_t kDoc = test_support::kOrdersDoc;      // BLOB, zlib
constexpr int32_t kNote = test_support::kOrdersNote;    // memo, no compression

using test_support::AddField;
using test_support::AddIndex;
using test_support::OrdersDefs;
using test_support::TableDefs;

// A record of ORDERS as the tests give and read it. `id` empty: NULL (an autoincrement value
// is assigned on insert).
struct Row {
  std::optional<int64_t> id;
  std::string name;
  double price = 0;
  std::string doc;   // "" : NULL
  std::string note;  // "" : NULL
  friend bool operator==(const Row&, const Row&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << "{" << (r.id ? std::to_string(*r.id) : "null") << ", " << r.name << ", " << r.price
             << ", doc " << r.doc.size() << " bytes, note " << r.note.size() << " bytes}";
}

// Text that compresses, of `n` bytes.
inline std::string Text(size_t n, int seed) {
  std::string s;
  while (s.size() < n)
    s += "riga " + std::to_string(seed) + " del registro " + std::to_string(s.size()) + "; ";
  s.resize(n);
  return s;
}

// One database object with its sessions and cursors; everything is closed and disconnected
// when it goes.
class Connection {
 public:
  explicit Connection(const std::string& path, Env* env = nullptr)
      : FDatabase(std::make_unique<TZDBDiskDatabaseData>(path, env)) {}
  ~Connection() {
    try {
      Close();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "closing the connection: " << e.what();
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  TZDBDiskDatabaseData& db() { return *FDatabase; }

  TZDBDatabaseSession* Connect(bool multi_user = false, bool exclusive = false) {
    auto session = std::make_unique<TZDBDatabaseSession>();
    session->SetMultiUser(multi_user);
    session->SetExclusive(exclusive);
    FDatabase->ConnectSession(session.get());
    FSessions.push_back(std::move(session));
    return FSessions.back().get();
  }
  void Disconnect(TZDBDatabaseSession* session) {
    for (auto it = FCursors.begin(); it != FCursors.end();) {
      if ((*it)->FSession == session) {
        CloseCursor(it->get());
        it = FCursors.begin();
      } else {
        ++it;
      }
    }
    FDatabase->DisconnectSession(session);
    FSessions.erase(std::remove_if(FSessions.begin(), FSessions.end(),
                                   [&](const auto& s) { return s.get() == session; }),
                    FSessions.end());
  }
  void Close() {
    while (!FCursors.empty()) CloseCursor(FCursors.back().get());
    while (!FSessions.empty()) Disconnect(FSessions.back().get());
  }

  // The table object of `name` (made when none is listed).
  TZDBDiskTableData* Table(TZDBDatabaseSession* session, const std::string& name) {
    TZDBCursor probe;
    probe.FTableName = name;
    probe.FSession = session;
    return static_cast<TZDBDiskTableData*>(FDatabase->FindOrCreateTableData(&probe));
  }
  void CreateTable(TZDBDatabaseSession* session, const std::string& name, TableDefs& defs) {
    TZDBCursor probe;
    probe.FTableName = name;
    probe.FSession = session;
    TZDBTableData* table = FDatabase->FindOrCreateTableData(&probe);
    table->CreateTable(&probe, defs.Fields, defs.Indexes, defs.Constraints);
  }
  void CreateOrders(TZDBDatabaseSession* session, const std::string& name = "ORDERS") {
    auto defs = OrdersDefs();
    CreateTable(session, name, *defs);
  }
  TZDBCursor* Open(TZDBDatabaseSession* session, const std::string& name = "ORDERS",
                   bool exclusive = false, bool repairing = false) {
    auto cursor = std::make_unique<TZDBCursor>();
    cursor->FTableName = name;
    cursor->FSession = session;
    cursor->FExclusive = exclusive;
    cursor->FIsRepairing = repairing;
    TZDBTableData* table = FDatabase->FindOrCreateTableData(cursor.get());
    cursor->Open(table);
    FCursors.push_back(std::move(cursor));
    return FCursors.back().get();
  }
  // Closes the cursor; its table object goes when no cursor has it open.
  void CloseCursor(TZDBCursor* cursor) {
    auto it = std::find_if(FCursors.begin(), FCursors.end(),
                           [&](const auto& c) { return c.get() == cursor; });
    ASSERT_NE(it, FCursors.end());
    std::unique_ptr<TZDBCursor> owned = std::move(*it);
    FCursors.erase(it);
    auto* table = static_cast<TZDBDiskTableData*>(owned->TableData());
    owned->Close();
    if (table != nullptr && table->FreeIfNoCursorsConnected()) FDatabase->FreeTableData(table);
  }
  std::vector<std::string> Tables() {
    std::vector<std::string> names;
    FDatabase->GetTablesList(names);
    return names;
  }

 private:
  std::unique_ptr<TZDBDiskDatabaseData> FDatabase;
  std::vector<std::unique_ptr<TZDBDatabaseSession>> FSessions;
  std::vector<std::unique_ptr<TZDBCursor>> FCursors;
};

inline TZDBDiskTableData* TableOf(TZDBCursor* c) {
  return static_cast<TZDBDiskTableData*>(c->TableData());
}

// Creates the database file (multi-user sessions up to `max_sessions`).
inline void CreateDatabaseFile(const std::string& path, int32_t max_sessions = 8,
                               uint16_t page_size = 4096, Env* env = nullptr) {
  TZDBDiskDatabaseData db(path, env);
  db.SetMaxSessionCount(max_sessions);
  db.SetPageSize(page_size);
  db.CreateDatabase();
}

// --- Records through a cursor ------------------------------------------------------------------

inline void SetBlob(TZDBCursor* c, int32_t field, const std::string& value) {
  TZDBTableData* table = c->TableData();
  auto stream = table->InternalCreateBlobStream(c, true, field, bomWrite);
  if (!value.empty()) {
    ASSERT_EQ(stream->Write(value.data(), static_cast<int64_t>(value.size())),
              static_cast<int64_t>(value.size()));
  } else {
    stream->SetSize(0);
    stream->SetModified(true);
  }
  table->WriteBLOBFieldToRecordBuffer(c, field, *stream);
}

inline std::string GetBlob(TZDBCursor* c, int32_t field) {
  if (IsNullFlagSet(c->CurrentRecordBuffer(), field)) return "";
  TZDBTableData* table = c->TableData();
  auto stream = table->InternalCreateBlobStream(c, false, field, bomRead);
  std::string out(static_cast<size_t>(stream->Size()), '\0');
  int64_t got = 0;
  while (got < stream->Size()) {
    const int64_t n = stream->Read(out.data() + got, stream->Size() - got);
    if (n <= 0) break;
    got += n;
  }
  EXPECT_EQ(got, static_cast<int64_t>(out.size()));
  // As closing an unmodified stream does: the value read is released.
  table->ClearBLOBFieldInRecordBuffer(c->CurrentRecordBuffer(), field);
  return out;
}

// Fills the current record buffer (a new record: every field NULL first).
inline void FillRow(TZDBCursor* c, const Row& row, bool fresh) {
  uint8_t* rec = c->CurrentRecordBuffer();
  if (fresh) {
    c->InternalInitKeyBuffer(rec);
    std::memset(rec + c->BookmarkOffset(), 0, 7);
  }
  TZDBVariant v;
  if (row.id) {
    v.SetAsInt64(*row.id);
    c->SetFieldValue(v, kId, true);
  } else {
    c->SetFieldValue(TZDBVariant(), kId, true);
  }
  TZDBVariant name;
  name.SetAsAnsiString(row.name);
  if (row.name.empty())
    c->SetFieldValue(TZDBVariant(), kName, true);
  else
    c->SetFieldValue(name, kName, true);
  TZDBVariant price;
  price.SetAsDouble(row.price);
  c->SetFieldValue(price, kPrice, true);
  SetBlob(c, kDoc, row.doc);
  SetBlob(c, kNote, row.note);
}

// The table lock the local cursor takes to post: read-write outside a transaction,
// exclusive-intent inside one.
inline TZDBLockType PostLockKind(TZDBCursor* c) {
  return c->Session() != nullptr && c->Session()->InTransaction() ? ltXIRW : ltRW;
}

// Inserts the row as the local cursor posts an insert; the new record's identifier, or the
// record id (-1, -1) when the table refused. Constraint violations raise.
inline TZDBPageItemID Insert(TZDBCursor* c, const Row& row) {
  TZDBDiskTableData* table = TableOf(c);
  const int32_t session = c->SessionID();
  const bool multi = c->Session() != nullptr && c->Session()->MultiUser();
  const TZDBLockType kind = PostLockKind(c);
  if (multi && !table->LockTable(session, kind, 2250, 40, true))
    throw std::runtime_error("table locked");
  TZDBPageItemID id{-1, 0xFFFF};
  try {
    FillRow(c, row, true);
    if (multi) table->LoadMostUpdated(session);
    table->FieldManager()->ApplyAutoincsToRecordBuffer(c->Session(), c->CurrentRecordBuffer());
    table->ConstraintManager()->CheckConstraints(session, c->CurrentRecordBuffer(),
                                                 c->EditRecordBuffer(), true, c->CurrentRecordID,
                                                 true, true);
    if (table->InsertRecord(c)) id = c->CurrentRecordID;
  } catch (...) {
    table->ClearModifiedBLOBFieldsInRecordBuffer(c->CurrentRecordBuffer());
    if (multi && kind == ltRW) table->UnlockTable(session, ltRW, true);
    throw;
  }
  if (multi && kind == ltRW) table->UnlockTable(session, ltRW, false);
  if (id.PageNo >= 0) c->SetBookmark(c->CurrentRecordBuffer(), id, 3);
  return id;
}

// Changes the cursor's current record to `row` (the BLOB fields only when `blobs`).
inline bool Update(TZDBCursor* c, const Row& row, bool blobs = true) {
  TZDBDiskTableData* table = TableOf(c);
  const int32_t session = c->SessionID();
  const bool multi = c->Session() != nullptr && c->Session()->MultiUser();
  const TZDBLockType kind = PostLockKind(c);
  if (multi && !table->LockTable(session, kind, 2250, 40, true))
    throw std::runtime_error("table locked");
  bool ok = false;
  try {
    if (c->GetRecordBuffer(grmCurrent) != grrOK) throw std::runtime_error("no current record");
    std::memcpy(c->EditRecordBuffer(), c->CurrentRecordBuffer(),
                static_cast<size_t>(c->BookmarkOffset()));
    uint8_t* rec = c->CurrentRecordBuffer();
    TZDBVariant name, price;
    name.SetAsAnsiString(row.name);
    price.SetAsDouble(row.price);
    c->SetFieldValue(name, kName, true, rec);
    c->SetFieldValue(price, kPrice, true, rec);
    if (blobs) {
      SetBlob(c, kDoc, row.doc);
      SetBlob(c, kNote, row.note);
    }
    table->ConstraintManager()->CheckConstraints(session, rec, c->EditRecordBuffer(), false,
                                                 c->CurrentRecordID, true, true);
    ok = table->UpdateRecord(c);
  } catch (...) {
    table->ClearModifiedBLOBFieldsInRecordBuffer(c->CurrentRecordBuffer());
    if (multi && kind == ltRW) table->UnlockTable(session, ltRW, true);
    throw;
  }
  if (multi && kind == ltRW) table->UnlockTable(session, ltRW, false);
  return ok;
}

inline bool Delete(TZDBCursor* c) {
  TZDBDiskTableData* table = TableOf(c);
  const int32_t session = c->SessionID();
  const bool multi = c->Session() != nullptr && c->Session()->MultiUser();
  const TZDBLockType kind = PostLockKind(c);
  if (multi && !table->LockTable(session, kind, 2250, 40, true))
    throw std::runtime_error("table locked");
  bool ok = false;
  try {
    ok = table->DeleteRecord(c);
  } catch (...) {
    if (multi && kind == ltRW) table->UnlockTable(session, ltRW, true);
    throw;
  }
  if (multi && kind == ltRW) table->UnlockTable(session, ltRW, false);
  return ok;
}

// The current record as a row.
inline Row ReadRow(TZDBCursor* c) {
  Row r;
  TZDBVariant v;
  c->GetFieldValue(v, kId, true);
  if (!v.IsNull()) r.id = v.AsInt64();
  c->GetFieldValue(v, kName, true);
  if (!v.IsNull()) r.name = v.AsAnsiString();
  c->GetFieldValue(v, kPrice, true);
  if (!v.IsNull()) r.price = v.AsDouble();
  r.doc = GetBlob(c, kDoc);
  r.note = GetBlob(c, kNote);
  return r;
}

// Every record in the cursor's order (index or physical).
inline std::vector<Row> ReadAll(TZDBCursor* c, bool forward = true) {
  std::vector<Row> rows;
  for (bool ok = forward ? c->First() : c->Last(); ok; ok = forward ? c->Next() : c->Prior())
    rows.push_back(ReadRow(c));
  return rows;
}

// Pages of the file marked in use, free space maps left out.
inline std::set<int32_t> UsedPages(TZDBDiskPageManager& pm) {
  std::set<int32_t> used;
  TZDBDatabaseFreeSpaceManager* fsm = pm.FreeSpaceManager();
  for (int32_t p = 0; p < fsm->TotalPageCount(); ++p)
    if (!fsm->IsMapPage(p) && fsm->GetPageUsageFromPFS(p)) used.insert(p);
  return used;
}

// The pages in use in a database file, opened on its own.
inline std::set<int32_t> UsedPagesOf(const std::string& path) {
  TZDBDiskPageManager pm;
  bool read_only = true, repair = false, multi = false;
  pm.OpenDatabase(path, {}, read_only, repair, false, multi);
  return UsedPages(pm);
}

}  // namespace veltra::disk_table_test
