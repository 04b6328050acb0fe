// Helpers for tests of the local engine: a database file in a fresh directory, local sessions
// on it or on "MEMORY" / "TEMP", a table ORDERS (autoincrement key, indexed name, checked price,
// a BLOB), and records inserted, edited, deleted and read the way the dataset drives a local
// cursor (init record, field values, BLOB streams closed into the buffer, post).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/variant.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_session.h"
#include "engine/tables/record_layout.h"
#include "os/test_dir.h"
#include "platform/os/timing.h"
#include "tests/support/native_error.h"
#include "tests/support/table_defs.h"

namespace veltra::local_test {

inline int CodeOf(const std::function<void()>& f, std::string* message = nullptr) {
  return test_support::NativeErrorOf(f, message);
}

constexpr int32_t kId = test_support::kOrdersId;
constexpr int32_t kName = test_support::kOrdersName;
constexpr int32_t kPrice = test_support::kOrdersPrice;
constexpr int32_t kDoc = test_support::kOrdersDoc;

using test_support::AddField;
using test_support::TableDefs;

inline void AddIndex(TZDBIndexDefs& defs, const std::string& name, const std::string& column,
                     bool unique = false, bool primary = false) {
  test_support::AddIndex(defs, name, {column}, unique, primary);
}

// ORDERS without the memo NOTE.
inline std::unique_ptr<TableDefs> OrdersDefs() { return test_support::OrdersDefs(4096, false); }

struct Row {
  std::string name;
  double price = 0;
  std::string doc;  // "": NULL
  friend bool operator==(const Row&, const Row&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << "{" << r.name << ", " << r.price << ", doc " << r.doc.size() << " bytes}";
}

// Text that compresses, of `n` bytes.
inline std::string Text(size_t n, int seed) {
  std::string s;
  while (s.size() < n) s += "voce " + std::to_string(seed) + " riga " + std::to_string(s.size());
  s.resize(n);
  return s;
}

// Where a session connects.
enum class Storage { File, Memory, Temp };

inline const char* StorageName(Storage s) {
  return s == Storage::File ? "File" : s == Storage::Memory ? "Memory" : "Temp";
}

inline std::unique_ptr<TZDBLocalSession> NewSession(Storage storage, const std::string& file,
                                                    bool multi_user = false,
                                                    const std::string& session_name = "S") {
  auto s = std::make_unique<TZDBLocalSession>();
  s->SetDatabaseName(storage == Storage::File     ? "LEDGER"
                     : storage == Storage::Memory ? "MEMORY"
                                                  : "TEMP");
  s->SetDatabaseFileName(file);
  s->SetMultiUser(multi_user);
  s->SetSessionName(session_name);
  s->SetMaxSessionCount(8);
  return s;
}

inline void CreateFile(const std::string& path, const std::string& password = "",
                       int32_t max_sessions = 8) {
  auto s = NewSession(Storage::File, path);
  s->SetMaxSessionCount(max_sessions);
  TZDBPassword pw;
  pw.Password = password;
  s->SetPassword(pw);
  s->CreateDatabase();
}

inline std::unique_ptr<TZDBLocalCursor> NewCursor(TZDBLocalSession* s, const std::string& table) {
  auto c = std::make_unique<TZDBLocalCursor>(s);
  c->FTableName = table;
  return c;
}

inline void CreateOrders(TZDBLocalSession* s, const std::string& table) {
  auto defs = OrdersDefs();
  auto c = NewCursor(s, table);
  c->CreateTable(defs->Fields, defs->Indexes, defs->Constraints);
}

// A connected session on the database file `path`.
inline std::unique_ptr<TZDBLocalSession> ConnectFile(const std::string& path) {
  auto s = NewSession(Storage::File, path);
  s->SetConnected(true);
  return s;
}

// Creates the database file `path` with an ORDERS table and answers a cursor open on that table
// (with the session it belongs to).
struct TOrdersFile {
  std::unique_ptr<TZDBLocalSession> session;
  std::unique_ptr<TZDBLocalCursor> orders;
};
inline TOrdersFile CreateOrdersFile(const std::string& path) {
  CreateFile(path);
  TOrdersFile f;
  f.session = ConnectFile(path);
  CreateOrders(f.session.get(), "ORDERS");
  f.orders = NewCursor(f.session.get(), "ORDERS");
  f.orders->OpenTableByFieldDefs();
  return f;
}

// Writes `value` into the BLOB field through a stream closed into the current buffer.
inline void WriteBlob(TZDBLocalCursor* c, bool to_insert, const std::string& value) {
  TZDBLocalBLOBStream* s =
      c->InternalCreateBlobStream(to_insert, !to_insert, kDoc, bomWrite, false);
  ASSERT_NE(s, nullptr);
  if (value.empty())
    s->SetSize(0);
  else
    ASSERT_EQ(s->Write(value.data(), static_cast<int64_t>(value.size())),
              static_cast<int64_t>(value.size()));
  c->InternalCloseBLOB(kDoc);
}

// The whole value of a BLOB field of the current record, read through a stream in pieces as
// the stream gives them ("" when the field is null).
inline std::string ReadBlob(TZDBLocalCursor* c, int32_t field = kDoc) {
  if (IsNullFlagSet(c->CurrentRecordBuffer(), field)) return "";
  TZDBLocalBLOBStream* s = c->InternalCreateBlobStream(false, false, field, bomRead, true);
  EXPECT_NE(s, nullptr);
  if (s == nullptr) return "";
  std::string out(static_cast<size_t>(s->Size()), '\0');
  int64_t got = 0;
  while (got < static_cast<int64_t>(out.size())) {
    const int64_t n = s->Read(out.data() + got, static_cast<int64_t>(out.size()) - got);
    if (n <= 0) break;
    got += n;
  }
  EXPECT_EQ(got, static_cast<int64_t>(out.size()));
  c->InternalCloseBLOB(field);
  return out;
}

inline void SetValues(TZDBLocalCursor* c, const std::string& name, double price) {
  TZDBVariant v;
  if (!name.empty()) v.SetAsAnsiString(name);
  c->SetFieldValue(v, kName, true);
  TZDBVariant p;
  p.SetAsDouble(price);
  c->SetFieldValue(p, kPrice, true);
}

// Inserts a record as the dataset does; the cursor's error code tells the outcome.
inline int32_t Insert(TZDBLocalCursor* c, const Row& row) {
  c->InternalInsert();
  c->InternalInitRecord(c->CurrentRecordBuffer(), true);
  SetValues(c, row.name, row.price);
  if (!row.doc.empty()) WriteBlob(c, true, row.doc);
  c->InternalPost(true);
  // Cancelling clears the cursor's code: the post's is the answer.
  const int32_t code = c->ErrorCode();
  if (code != 0) c->InternalCancel(true);
  return code;
}

// Edits the current record into `row` (its BLOB too); the first non-zero code, or 0.
inline int32_t Edit(TZDBLocalCursor* c, const Row& row, bool cancel_on_error = true) {
  c->InternalEdit();
  if (c->ErrorCode() != 0) return c->ErrorCode();
  SetValues(c, row.name, row.price);
  WriteBlob(c, false, row.doc);
  c->InternalPost(false);
  const int32_t code = c->ErrorCode();
  if (code != 0 && cancel_on_error) c->InternalCancel(false);
  return code;
}

inline Row ReadRow(TZDBLocalCursor* c) {
  Row r;
  TZDBVariant v;
  c->GetFieldValue(v, kName, true);
  if (!v.IsNull()) r.name = v.AsAnsiString();
  c->GetFieldValue(v, kPrice, true);
  if (!v.IsNull()) r.price = v.AsDouble();
  r.doc = ReadBlob(c);
  return r;
}

inline std::vector<Row> ReadAll(TZDBLocalCursor* c) {
  std::vector<Row> rows;
  for (bool ok = c->First(); ok; ok = c->Next()) rows.push_back(ReadRow(c));
  return rows;
}

// Moves the cursor to the record named `name` (physical order).
inline bool Find(TZDBLocalCursor* c, const std::string& name) {
  for (bool ok = c->First(); ok; ok = c->Next()) {
    TZDBVariant v;
    c->GetFieldValue(v, kName, true);
    if (!v.IsNull() && v.AsAnsiString() == name) return true;
  }
  return false;
}

}  // namespace veltra::local_test
