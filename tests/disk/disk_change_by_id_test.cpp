// Changing stored records by identifier the way a statement does (the record read, changed and
// written in one page fetch): the new values reach the record and both indexes; a change that
// declines or raises, and a read failing anywhere in a change that moves both index keys,
// leave the record and its index entries as they were, alone and in a batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>

#include "disk/disk_table_fixture.h"
#include "disk/failing_reads.h"
#include "engine/tables/record_changer.h"

namespace veltra::disk_change_by_id_test {
namespace {

using disk_table_test::Connection;
using disk_table_test::CreateDatabaseFile;
using disk_table_test::TableOf;

constexpr int32_t kFieldId = 0;
constexpr int32_t kFieldGrp = 1;

struct TRow {
  int32_t Grp = 0;
  TZDBPageItemID Where;
};
using TModel = std::map<int32_t, TRow>;  // by ID

// T (ID integer primary key, GRP integer with an index, NAME varchar(20)): no BLOB field.
void CreateT(Connection& conn, TZDBDatabaseSession* s) {
  test_support::TableDefs defs;
  test_support::AddField(defs.Fields, "ID", aftInteger);
  test_support::AddField(defs.Fields, "GRP", aftInteger);
  test_support::AddField(defs.Fields, "NAME", aftString, 20);
  test_support::AddIndex(defs.Indexes, "PK_ID", {"ID"}, true, true);
  test_support::AddIndex(defs.Indexes, "IDX_GRP", {"GRP"});
  conn.CreateTable(s, "T", defs);
}

void SetInt(TZDBCursor* c, int32_t field, int64_t value, uint8_t* record) {
  TZDBVariant v;
  v.SetAsInt64(value);
  c->SetFieldValue(v, field, true, record);
}

int64_t FieldOf(TZDBCursor* c, int32_t field) {
  TZDBVariant v;
  c->GetFieldValue(v, field, true);
  return v.AsInt64();
}

void Fill(TZDBCursor* c, int32_t count, TModel& model) {
  c->FBatchUpdate = true;
  for (int32_t id = 0; id < count; ++id) {
    uint8_t* rec = c->CurrentRecordBuffer();
    c->InternalInitKeyBuffer(rec);
    std::memset(rec + c->BookmarkOffset(), 0, 7);
    SetInt(c, kFieldId, id, rec);
    SetInt(c, kFieldGrp, id % 10, rec);
    TZDBVariant name;
    name.SetAsAnsiString("fornitore " + std::to_string(id));
    c->SetFieldValue(name, 2, true);
    if (!TableOf(c)->InsertRecord(c)) throw std::runtime_error("insert refused");
    model[id] = {id % 10, c->CurrentRecordID};
  }
  TableOf(c)->ApplyChanges(c->SessionID(), false);
  c->FBatchUpdate = false;
}

// The (ID, GRP) pairs in physical order, the IDs in the primary index's order and the GRP
// values in the GRP index's order are the model's.
void ExpectTable(TZDBCursor* c, const TModel& model) {
  std::map<int32_t, int32_t> expected;
  std::vector<int32_t> grps;
  for (const auto& [id, row] : model) {
    expected[id] = row.Grp;
    grps.push_back(row.Grp);
  }
  std::sort(grps.begin(), grps.end());
  c->SetIndexName("");
  std::map<int32_t, int32_t> physical;
  for (bool ok = c->First(); ok; ok = c->Next())
    physical[static_cast<int32_t>(FieldOf(c, kFieldId))] =
        static_cast<int32_t>(FieldOf(c, kFieldGrp));
  EXPECT_EQ(physical, expected);
  c->SetIndexName("PK_ID");
  std::vector<int32_t> by_key;
  for (bool ok = c->First(); ok; ok = c->Next())
    by_key.push_back(static_cast<int32_t>(FieldOf(c, kFieldId)));
  std::vector<int32_t> ids;
  for (const auto& [id, grp] : expected) ids.push_back(id);
  EXPECT_EQ(by_key, ids);
  c->SetIndexName("IDX_GRP");
  std::vector<int32_t> by_grp;
  for (bool ok = c->First(); ok; ok = c->Next())
    by_grp.push_back(static_cast<int32_t>(FieldOf(c, kFieldGrp)));
  EXPECT_EQ(by_grp, grps);
  c->SetIndexName("");
  EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(model.size()));
}

// Moves both keys of a record: ID + 100000, GRP 10 + the old ID's last digit. The values come
// from the record as the change reads it.
class TMoveKeys : public TZDBRecordChanger {
 public:
  explicit TMoveKeys(TZDBCursor* Cursor) : LCursor(Cursor) {}
  bool Change(uint8_t* Record) override {
    TZDBVariant v;
    LCursor->GetFieldValue(v, kFieldId, true, Record);
    const int64_t id = v.AsInt64();
    SetInt(LCursor, kFieldId, id + 100000, Record);
    SetInt(LCursor, kFieldGrp, 10 + id % 10, Record);
    if (Raise) throw std::runtime_error("change fails");
    return !Decline;
  }
  bool Decline = false;
  bool Raise = false;

 private:
  TZDBCursor* LCursor;
};

void Moved(TModel& model, int32_t id) {
  TRow row = model.at(id);
  model.erase(id);
  row.Grp = 10 + id % 10;
  model[id + 100000] = row;
}

class DiskChangeByID : public ::testing::Test {
 protected:
  void SetUp() override { CreateDatabaseFile(path, 8, 1024); }
  test_support::TestDir dir;
  std::string path = dir.Path("t.zdb");
};

TEST_F(DiskChangeByID, TheChangeReachesTheRecordAndBothIndexesOrNothingDoes) {
  Connection conn(path);
  TZDBDatabaseSession* s = conn.Connect();
  CreateT(conn, s);
  TZDBCursor* c = conn.Open(s, "T");
  TModel model;
  Fill(c, 600, model);
  TMoveKeys move(c);
  bool found = false;
  // Declined, then raising: nothing changed.
  move.Decline = true;
  EXPECT_FALSE(TableOf(c)->ChangeRecordByID(c, model.at(5).Where, move, found));
  EXPECT_TRUE(found);
  ExpectTable(c, model);
  move.Decline = false;
  move.Raise = true;
  EXPECT_THROW(TableOf(c)->ChangeRecordByID(c, model.at(5).Where, move, found), std::runtime_error);
  ExpectTable(c, model);
  // In a batch, as a statement changes: every record of a range, each key moving past the
  // records still to come (the identifiers were found before).
  move.Raise = false;
  c->FBatchUpdate = true;
  for (int32_t id = 100; id < 400; ++id) {
    ASSERT_TRUE(TableOf(c)->ChangeRecordByID(c, model.at(id).Where, move, found)) << id;
    Moved(model, id);
  }
  TableOf(c)->ApplyChanges(s->SessionID(), false);
  c->FBatchUpdate = false;
  ExpectTable(c, model);
  // A record that is gone is not found, and nothing else changes.
  TZDBPageItemID gone = model.at(7).Where;
  bool deleted_found = false;
  ASSERT_TRUE(TableOf(c)->DeleteRecordByID(c, gone, deleted_found));
  model.erase(7);
  EXPECT_FALSE(TableOf(c)->ChangeRecordByID(c, gone, move, found));
  EXPECT_FALSE(found);
  ExpectTable(c, model);
}

// A read failing anywhere in a change that moves both keys (the record page, the index leaves
// of the old and new keys) leaves the record and its index entries as they were; the change
// then goes through.
TEST_F(DiskChangeByID, AReadFailingAnywhereInAChangeLeavesEverythingAsItWas) {
  TModel model;
  {
    Connection conn(path);
    TZDBDatabaseSession* s = conn.Connect();
    CreateT(conn, s);
    TZDBCursor* c = conn.Open(s, "T");
    Fill(c, 1500, model);
  }
  const std::string base = dir.Path("base.zdb");
  std::filesystem::copy_file(path, base);
  const int32_t victim = 777;
  TModel after = model;
  Moved(after, victim);
  for (bool batch : {false, true}) {
    auto change = [&](TZDBCursor* c) {
      TMoveKeys move(c);
      bool found = false;
      return TableOf(c)->ChangeRecordByID(c, model.at(victim).Where, move, found);
    };
    const int failed = disk_table_test::RunWithEachReadFailing(
        base, dir.Path("copy.zdb"), batch, change, [&](TZDBCursor* c, bool changed) {
          if (!changed) {
            // Raised, or (the record page unreadable) not found: nothing changed.
            ExpectTable(c, model);
            ASSERT_TRUE(change(c));
          }
          ExpectTable(c, after);
        });
    EXPECT_GE(failed, 3) << "the record page and the indexes' leaves are read";
  }
}

}  // namespace
}  // namespace veltra::disk_change_by_id_test
