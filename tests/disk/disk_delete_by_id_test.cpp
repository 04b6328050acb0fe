// Deleting stored records by identifier the way a statement does (the record read in the page
// fetch of its delete, the record page index's leaf kept from one delete to the next): the
// records, both indexes and the record page index's counters stay in step across sessions,
// transactions rolled back, pages emptied and added, and a read failing anywhere in a delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "disk/disk_table_fixture.h"
#include "disk/failing_reads.h"

namespace veltra::disk_delete_by_id_test {
namespace {

using disk_table_test::Connection;
using disk_table_test::CreateDatabaseFile;
using disk_table_test::TableOf;

constexpr int32_t kFieldId = 0;
constexpr int32_t kFieldGrp = 1;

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

TZDBPageItemID InsertT(TZDBCursor* c, int32_t id) {
  uint8_t* rec = c->CurrentRecordBuffer();
  c->InternalInitKeyBuffer(rec);
  std::memset(rec + c->BookmarkOffset(), 0, 7);
  TZDBVariant v;
  v.SetAsInt64(id);
  c->SetFieldValue(v, kFieldId, true);
  v.SetAsInt64(id % 10);
  c->SetFieldValue(v, kFieldGrp, true);
  TZDBVariant name;
  name.SetAsAnsiString("fornitore " + std::to_string(id));
  c->SetFieldValue(name, 2, true);
  if (!TableOf(c)->InsertRecord(c)) throw std::runtime_error("insert refused");
  return c->CurrentRecordID;
}

// Records from..to-1, added in one batch (one write of the pages at the end).
void InsertRange(TZDBCursor* c, int32_t From, int32_t To,
                 std::map<int32_t, TZDBPageItemID>& Model) {
  c->FBatchUpdate = true;
  for (int32_t id = From; id < To; ++id) Model[id] = InsertT(c, id);
  TableOf(c)->ApplyChanges(c->SessionID(), false);
  c->FBatchUpdate = false;
}

int64_t FieldOf(TZDBCursor* c, int32_t field) {
  TZDBVariant v;
  c->GetFieldValue(v, field, true);
  return v.AsInt64();
}

// The IDs the cursor meets in physical order, in the primary index's order and (counted) in
// the GRP index; and the record page index's counters add up to the record count.
void ExpectTable(TZDBCursor* c, const std::map<int32_t, TZDBPageItemID>& model) {
  std::set<int32_t> expected;
  for (const auto& [id, where] : model) expected.insert(id);
  c->SetIndexName("");
  std::set<int32_t> physical;
  for (bool ok = c->First(); ok; ok = c->Next())
    physical.insert(static_cast<int32_t>(FieldOf(c, kFieldId)));
  EXPECT_EQ(physical, expected);
  c->SetIndexName("PK_ID");
  std::vector<int32_t> by_key;
  for (bool ok = c->First(); ok; ok = c->Next())
    by_key.push_back(static_cast<int32_t>(FieldOf(c, kFieldId)));
  EXPECT_EQ(by_key, std::vector<int32_t>(expected.begin(), expected.end()));
  c->SetIndexName("IDX_GRP");
  size_t by_grp = 0;
  for (bool ok = c->First(); ok; ok = c->Next()) ++by_grp;
  EXPECT_EQ(by_grp, expected.size());
  c->SetIndexName("");
  EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(expected.size()));
  EXPECT_NO_THROW(TableOf(c)->DiskRecordManager()->ValidateRecordPageIndex(c->SessionID()));
}

// Deletes the model's records that `pick` selects, in physical order, through cursor c.
void DeleteWhere(TZDBCursor* c, std::map<int32_t, TZDBPageItemID>& model,
                 const std::function<bool(int32_t)>& pick) {
  std::vector<std::pair<TZDBPageItemID, int32_t>> victims;
  for (const auto& [id, where] : model)
    if (pick(id)) victims.push_back({where, id});
  std::sort(victims.begin(), victims.end(), [](const auto& a, const auto& b) {
    return a.first.PageNo != b.first.PageNo ? a.first.PageNo < b.first.PageNo
                                            : a.first.PageItemNo < b.first.PageItemNo;
  });
  // In one batch, as a statement deletes: the changes wait until the batch is applied.
  const bool in_transaction = c->Session()->InTransaction();
  c->FBatchUpdate = !in_transaction;
  for (const auto& [where, id] : victims) {
    bool found = false;
    ASSERT_TRUE(TableOf(c)->DeleteRecordByID(c, where, found)) << "record " << id;
    model.erase(id);
  }
  if (!in_transaction) TableOf(c)->ApplyChanges(c->SessionID(), false);
  c->FBatchUpdate = false;
}

class DiskDeleteByID : public ::testing::Test {
 protected:
  // Small pages: the record page index has leaves enough to split and merge.
  void SetUp() override { CreateDatabaseFile(path, 8, 1024); }
  test_support::TestDir dir;
  std::string path = dir.Path("t.zdb");
};

// The sessions of one single-user process share the table's counts: they take turns here
// rather than hold changes apart (a transaction of one is rolled back before the other goes on).
TEST_F(DiskDeleteByID, CountersStayRightAcrossSessionsRollbacksAndPagesEmptiedAndAdded) {
  Connection conn(path);
  TZDBDatabaseSession* a = conn.Connect();
  TZDBDatabaseSession* b = conn.Connect();
  CreateT(conn, a);
  TZDBCursor* ca = conn.Open(a, "T");
  TZDBCursor* cb = conn.Open(b, "T");
  std::map<int32_t, TZDBPageItemID> model;
  InsertRange(ca, 0, 6000, model);

  DeleteWhere(ca, model, [](int32_t id) { return id % 10 == 3; });
  ExpectTable(cb, model);

  // b deletes in a transaction (pages it empties leave the index) and rolls back: the pages
  // go back to what they were under the leaves both sessions' deletes kept.
  std::map<int32_t, TZDBPageItemID> in_b = model;
  b->SetInTransaction(true);
  DeleteWhere(cb, in_b, [](int32_t id) { return id % 10 == 4 || id < 1500; });
  ExpectTable(cb, in_b);
  conn.db().Rollback(b->SessionID());
  b->SetInTransaction(false);
  ExpectTable(cb, model);
  ExpectTable(ca, model);

  // Both sessions go on where their last deletes were, between pages emptied (their entries
  // leave the index) and pages added (new entries, split leaves).
  DeleteWhere(ca, model, [](int32_t id) { return id % 10 == 4; });
  DeleteWhere(cb, model, [](int32_t id) { return id < 2500; });
  InsertRange(cb, 7000, 10000, model);
  DeleteWhere(ca, model, [](int32_t id) { return id % 10 == 6; });
  ExpectTable(ca, model);
  ExpectTable(cb, model);
  DeleteWhere(cb, model, [](int32_t) { return true; });
  ExpectTable(ca, model);
}

// A read failing anywhere in a delete (the record page, an index leaf, the record page index)
// leaves the record, both index entries and the counters as they were; the delete then goes
// through.
TEST_F(DiskDeleteByID, AReadFailingAnywhereInADeleteLeavesEverythingAsItWas) {
  std::map<int32_t, TZDBPageItemID> model;
  {
    Connection conn(path);
    TZDBDatabaseSession* s = conn.Connect();
    CreateT(conn, s);
    TZDBCursor* c = conn.Open(s, "T");
    InsertRange(c, 0, 1500, model);
  }
  const std::string base = dir.Path("base.zdb");
  std::filesystem::copy_file(path, base);
  const int32_t victim = 777;
  std::map<int32_t, TZDBPageItemID> after = model;
  after.erase(victim);
  // Alone (its changes applied at once, a failure cancels them) and in a batch as a statement
  // deletes (its changes wait; a failure must take back what the delete did itself).
  for (bool batch : {false, true}) {
    const int failed = disk_table_test::RunWithEachReadFailing(
        base, dir.Path("copy.zdb"), batch,
        [&](TZDBCursor* c) {
          bool found = false;
          return TableOf(c)->DeleteRecordByID(c, model.at(victim), found);
        },
        [&](TZDBCursor* c, bool deleted) {
          if (!deleted) {
            // Raised, or (the record page unreadable) not found: nothing changed.
            ExpectTable(c, model);
            bool found = false;
            ASSERT_TRUE(TableOf(c)->DeleteRecordByID(c, model.at(victim), found));
          }
          ExpectTable(c, after);
        });
    EXPECT_GE(failed, 3) << "the record page and both indexes' leaves are read";
  }
}

}  // namespace
}  // namespace veltra::disk_delete_by_id_test
