/*
 * Checks the global database list and table lookup. A database added to the list is found by name
 * in any case, a table is created once per name and then found in any case, and new object ids go
 * up by one. A database leaves the list only after its last session disconnects and it is freed.
 */
#include "engine/tables/database_data.h"

#include <gtest/gtest.h>

#include "tables/test_table.h"

namespace veltra {
namespace {

using namespace test_support;

TEST(DatabaseData, TablesAreFoundIgnoringCase) {
  auto owned = std::make_unique<TTestDatabase>(1024, "ledgerdb");
  // Add takes ownership and returns the stored object, which is cast back to reach the test
  // database's own members.
  TTestDatabase* db = static_cast<TTestDatabase*>(ZDBDatabaseDataList().Add(std::move(owned)));
  EXPECT_EQ(ZDBDatabaseDataList().FindByName("LEDGERDB"), db);
  TTestCursor c;
  c.FTableName = "ordaTB";
  TZDBTableData* t = db->FindOrCreateTableData(&c);
  c.FTableName = "ORDATB";
  EXPECT_EQ(db->FindOrCreateTableData(&c), t);
  EXPECT_TRUE(db->TableExists("ordatb"));
  EXPECT_FALSE(db->TableExists("other"));
  const int32_t first_id = db->GetNewObjectId();
  EXPECT_EQ(db->GetNewObjectId(), first_id + 1);
  // Sessions: connecting gives identifier 0; the object may go once none is left.
  TZDBDatabaseSession s;
  db->ConnectSession(&s);
  EXPECT_EQ(s.SessionID(), 0);
  // Refused while the session is still connected, so the database stays in the list.
  EXPECT_FALSE(ZDBDatabaseDataList().FreeIfNoSessionsConnected(db));
  db->DisconnectSession(&s);
  db->FreeTableData(t);
  EXPECT_FALSE(db->TableExists("ordatb"));
  EXPECT_TRUE(ZDBDatabaseDataList().FreeIfNoSessionsConnected(db));
  EXPECT_EQ(ZDBDatabaseDataList().FindByName("LEDGERDB"), nullptr);
}

TEST(DatabaseData, ADestroyedTableLeavesTheList) {
  TTestDatabase db;
  TTestCursor c;
  c.FTableName = "A";
  db.FindOrCreateTableData(&c);
  c.FTableName = "B";
  TZDBTableData* b = db.FindOrCreateTableData(&c);
  ASSERT_EQ(db.TableDataList().size(), 2u);
  db.FreeTableData(b);
  ASSERT_EQ(db.TableDataList().size(), 1u);
  EXPECT_EQ(db.TableDataList()[0]->TableName(), "A");
}

}  // namespace
}  // namespace veltra
