// Temporary tables: appending past the memory bound into overflow files, reading back in
// order and by index, refused edits, the append-only BLOB store and DisableTempFiles.
#include "engine/tables/temporary_table_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/memory_manager.h"
#include "engine/core/work_memory.h"
#include "engine/tables/temporary_database.h"
#include "tests/tables/test_table.h"

namespace veltra {
namespace {

using namespace test_support;

// Makes the engine's free memory `bytes` while alive.
class FreeMemoryScope {
 public:
  // Installs a provider that answers `bytes` on every call; the destructor sets nullptr rather
  // than the provider it found, so scopes do not nest.
  explicit FreeMemoryScope(int64_t bytes) {
    ZDBMemoryManager().SetFreeMemoryProvider([bytes] { return bytes; });
  }
  ~FreeMemoryScope() { ZDBMemoryManager().SetFreeMemoryProvider(nullptr); }
};

// Table T (ID integer, NAME string(20), DATA blob) with an index on NAME, in "TEMP".
class TempTable {
 public:
  // The table data is found by the cursor's table name, SetDisableTempFiles runs before
  // CreateTable and OpenTable so the choice is in place for every insert, and the buffers are
  // allocated from FRecordSize before the table is opened.
  explicit TempTable(bool disable_temp_files = false) {
    db.ConnectSession(&session);
    TZDBFieldDefs fields;
    AddField(fields, "ID", aftInteger);
    AddField(fields, "NAME", aftString, 20);
    TZDBFieldDef* data = AddField(fields, "DATA", aftBlob);
    data->SetBLOBCompressionAlgorithm(acaZLIB);
    data->SetBLOBCompressionMode(1);
    data->SetBLOBBlockSize(100);
    TZDBIndexDefs indexes;
    AddIndexDef(*indexes.AddCreated(), "BY_NAME", {"NAME"});
    TZDBConstraintDefs constraints;
    cursor.FTableName = "TEMPORARY_TABLE_X";
    cursor.FSession = &session;
    table = static_cast<TZDBTemporaryTableData*>(db.FindOrCreateTableData(&cursor));
    table->SetDisableTempFiles(disable_temp_files);
    table->CreateTable(&cursor, fields, indexes, constraints);
    cursor.AllocateRecordBuffers(cursor.FRecordSize);
    table->OpenTable(&cursor);
  }
  ~TempTable() { table->CloseTable(&cursor); }

  int32_t DataField() { return FieldNo(table, "DATA"); }
  void Insert(int32_t id, const std::string& blob = "") {
    uint8_t* rec = cursor.CurrentRecordBuffer();
    std::memset(rec, 0, static_cast<size_t>(cursor.FRecordBufferSize));
    // All three fields start null; SetInt and SetText clear the flags of ID and NAME, so DATA
    // stays null unless a BLOB is written, which ReadBlob reports as "<null>".
    for (int32_t i = 0; i < 3; ++i) SetNullFlag(rec, i, true);
    // For NAME below, ID 0 gets "k900000" and ID 1 "k899999"; names keep six digits while ID stays
    // at or below 800000, so string order is the reverse of ID order.
    SetInt(table, rec, "ID", id);
    // Names sort in the reverse of insertion order.
    SetText(table, rec, "NAME", "k" + std::to_string(900000 - id));
    if (!blob.empty()) WriteBlob(blob);
    // ASSERT_TRUE in this void helper ends only Insert on failure; the calling test goes on.
    ASSERT_TRUE(table->InsertRecord(&cursor));
  }
  void WriteBlob(const std::string& value) {
    // The stream is written first and only then handed to WriteBLOBFieldToRecordBuffer for the
    // cursor's current record.
    auto s = table->InternalCreateBlobStream(&cursor, true, DataField(), bomWrite);
    s->Write(value.data(), static_cast<int64_t>(value.size()));
    table->WriteBLOBFieldToRecordBuffer(&cursor, DataField(), *s);
  }
  std::string ReadBlob() {
    if (IsNullFlagSet(cursor.CurrentRecordBuffer(), DataField())) return "<null>";
    auto s = table->InternalCreateBlobStream(&cursor, false, DataField(), bomRead);
    std::string out(static_cast<size_t>(s->Size()), '\0');
    EXPECT_EQ(s->Read(out.data(), s->Size()), s->Size());
    return out;
  }
  // An index_id of -1 walks in record order. The end flags put the cursor before the first or
  // after the last record, the position cache is invalidated so an earlier walk's position does
  // not carry over, and the loop stops at the first result other than grrOK. FIndexID is reset so
  // later record-number calls do not go through the index.
  std::vector<int32_t> Walk(bool forward, int32_t index_id = -1) {
    cursor.FIndexID = index_id;
    cursor.FirstPosition = forward;
    cursor.LastPosition = !forward;
    cursor.FIndexPositionCache.Invalidate();
    std::vector<int32_t> ids;
    while (table->GetRecordBuffer(&cursor, forward ? grmNext : grmPrior) == grrOK)
      ids.push_back(GetInt(table, cursor.CurrentRecordBuffer(), "ID"));
    cursor.FIndexID = -1;
    return ids;
  }

  TZDBTemporaryDatabaseData db;
  TZDBDatabaseSession session;
  TTestCursor cursor;
  TZDBTemporaryTableData* table = nullptr;
};

// BlobFor(53) is "valore 53xxx": the i % 50 tail makes lengths differ from record to record.
std::string BlobFor(int32_t i) { return "valore " + std::to_string(i) + std::string(i % 50, 'x'); }

TEST(TemporaryTable, ContinuesInFilesPastTheMemoryBoundAndReadsBackInOrder) {
  // A tenth of 40 KB: 4096 bytes of cached records and one index page in memory.
  FreeMemoryScope small(40960);
  TempTable t;
  const int64_t max_cached = t.table->TemporaryRecordManager()->MaxCachedRecordCount();
  ASSERT_GT(max_cached, 0);
  // Four times the cache bound plus seven: with max_cached 50, n is 207 and 157 records lie past
  // the bound.
  const int32_t n = static_cast<int32_t>(max_cached * 4 + 7);
  // Every third record carries a BLOB; the others keep DATA null.
  for (int32_t i = 0; i < n; ++i) t.Insert(i, i % 3 == 0 ? BlobFor(i) : "");
  EXPECT_TRUE(t.table->TemporaryRecordManager()->HasFile());
  EXPECT_EQ(t.table->TemporaryRecordManager()->CachedRecordCount(), max_cached);
  EXPECT_TRUE(t.table->TemporaryPageManager()->HasFile());
  EXPECT_EQ(t.table->InternalGetRecordCount(&t.cursor), n);

  std::vector<int32_t> expected(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(t.Walk(true), expected);
  std::vector<int32_t> reversed(expected.rbegin(), expected.rend());
  EXPECT_EQ(t.Walk(false), reversed);
  // The only index is BY_NAME, def 0; its names run opposite to ID, so walking it forward gives
  // the IDs in reverse.
  const int32_t by_name = t.table->IndexManager()->IndexDefs().GetDef(0)->ObjectID();
  EXPECT_EQ(t.Walk(true, by_name), reversed);

  // Record numbers and BLOB values, including records on both sides of the bound.
  for (int32_t i :
       {0, static_cast<int32_t>(max_cached) - 1, static_cast<int32_t>(max_cached), n - 1}) {
    // Record numbers are 1-based: RecNo i + 1 is ID i. The four picks are the first record, the
    // last cached one, the first past the bound and the last.
    t.table->InternalSetRecNo(&t.cursor, i + 1);
    ASSERT_EQ(GetInt(t.table, t.cursor.CurrentRecordBuffer(), "ID"), i);
    EXPECT_EQ(t.table->InternalGetRecNo(&t.cursor), i + 1);
    EXPECT_EQ(t.ReadBlob(), i % 3 == 0 ? BlobFor(i) : "<null>");
  }
  t.table->InternalSetRecNo(&t.cursor, 0);
  EXPECT_EQ(GetInt(t.table, t.cursor.CurrentRecordBuffer(), "ID"), 0);
}

// The work-memory bound caps the cache however much memory is free; the file is read back
// in chunks of many records, also where records were appended after a chunk was read.
TEST(TemporaryTable, WorkMemoryBoundCapsTheCacheAndTheFileReadsBackInChunks) {
  // With 1 GB free, only the work-memory bound can limit the cache.
  FreeMemoryScope plenty(int64_t{1} << 30);
  const size_t bound = ZDBWorkMemoryBound();
  // The bound is 4096 only while the table is built and is restored right after, yet the cap
  // checked below is expected to follow 4096: a 64-byte record buffer, for example, gives 64
  // cached records.
  SetZDBWorkMemoryBound(4096);
  TempTable t;
  SetZDBWorkMemoryBound(bound);
  TZDBTemporaryRecordManager* records = t.table->TemporaryRecordManager();
  const int64_t max_cached = records->MaxCachedRecordCount();
  EXPECT_EQ(max_cached, 4096 / records->RecordBufferSize());
  const int32_t n = 6000;
  for (int32_t i = 0; i < n / 2; ++i) t.Insert(i);
  // A chunk read now ends at the file's end; the records appended next lie past it.
  EXPECT_EQ(t.Walk(false).front(), n / 2 - 1);
  // The second half is added after the backward walk, so the walks below must also find the
  // records that came after the chunk it read.
  for (int32_t i = n / 2; i < n; ++i) t.Insert(i);
  EXPECT_EQ(records->CachedRecordCount(), max_cached);
  std::vector<int32_t> expected(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(t.Walk(true), expected);
  EXPECT_EQ(t.Walk(false), std::vector<int32_t>(expected.rbegin(), expected.rend()));
  // Record numbers are visited out of order, jumping between both halves, the cache bound and
  // record 17.
  for (int32_t i : {n - 1, 0, n / 2, static_cast<int32_t>(max_cached), 17, n / 2 - 1}) {
    t.table->InternalSetRecNo(&t.cursor, i + 1);
    EXPECT_EQ(GetInt(t.table, t.cursor.CurrentRecordBuffer(), "ID"), i);
  }
}

TEST(TemporaryTable, RecordJustAppendedToTheFileReadsBack) {
  FreeMemoryScope small(40960);
  TempTable t;
  const int32_t max_cached =
      static_cast<int32_t>(t.table->TemporaryRecordManager()->MaxCachedRecordCount());
  // Inserts IDs 0 to max_cached: one record more than the cache holds.
  for (int32_t i = 0; i <= max_cached; ++i) t.Insert(i);
  // The last record still waits in the page of records not yet written.
  t.cursor.CurrentRecordID = TemporaryRecordID(max_cached);
  // Both end flags are cleared so grmCurrent reads the record named by CurrentRecordID.
  t.cursor.FirstPosition = t.cursor.LastPosition = false;
  ASSERT_EQ(t.table->GetRecordBuffer(&t.cursor, grmCurrent), grrOK);
  EXPECT_EQ(GetInt(t.table, t.cursor.CurrentRecordBuffer(), "ID"), max_cached);
}

TEST(TemporaryTable, RecordsAreNeverChangedOrDeleted) {
  TempTable t;
  t.Insert(1);
  t.Insert(2);
  t.table->InternalSetRecNo(&t.cursor, 1);
  // The edit buffer gets the record as stored and the current buffer ID 9; the walk then shows IDs
  // 1 and 2 unchanged after both refusals.
  std::memcpy(t.cursor.EditRecordBuffer(), t.cursor.CurrentRecordBuffer(),
              static_cast<size_t>(t.cursor.FRecordBufferSize));
  SetInt(t.table, t.cursor.CurrentRecordBuffer(), "ID", 9);
  EXPECT_FALSE(t.table->UpdateRecord(&t.cursor));
  EXPECT_FALSE(t.table->DeleteRecord(&t.cursor));
  EXPECT_EQ(t.Walk(true), (std::vector<int32_t>{1, 2}));
}

TEST(TemporaryTable, DisabledTempFilesKeepEverythingInMemory) {
  FreeMemoryScope small(40960);
  TempTable t(true);
  const int32_t n =
      static_cast<int32_t>(t.table->TemporaryRecordManager()->MaxCachedRecordCount() * 3 + 1);
  for (int32_t i = 0; i < n; ++i) t.Insert(i, BlobFor(i));
  EXPECT_FALSE(t.table->TemporaryRecordManager()->HasFile());
  EXPECT_FALSE(t.table->TemporaryPageManager()->HasFile());
  EXPECT_EQ(t.table->TemporaryRecordManager()->CachedRecordCount(), n);
  t.table->InternalSetRecNo(&t.cursor, n);
  EXPECT_EQ(t.ReadBlob(), BlobFor(n - 1));
}

TEST(TemporaryTable, BlobStoreOnlyAppends) {
  TempTable t;
  // Written twice before the insert: two copies in the store, the second one read.
  uint8_t* rec = t.cursor.CurrentRecordBuffer();
  std::memset(rec, 0, static_cast<size_t>(t.cursor.FRecordBufferSize));
  SetInt(t.table, rec, "ID", 1);
  SetText(t.table, rec, "NAME", "a");
  t.WriteBlob("primo valore");
  const int64_t after_first = t.table->BlobStore()->Size();
  t.WriteBlob("secondo");
  EXPECT_GT(t.table->BlobStore()->Size(), after_first);
  ASSERT_TRUE(t.table->InsertRecord(&t.cursor));
  t.table->InternalSetRecNo(&t.cursor, 1);
  EXPECT_EQ(t.ReadBlob(), "secondo");

  // Descriptor and bytes of record 1's DATA; 7 is the length of "secondo", the value the record
  // reads back.
  TZDBPartialTemporaryBLOBDescriptor d;
  ZDBMemPtr bytes;
  t.table->GetDirectBlobData(&t.cursor, t.DataField(), t.cursor.CurrentRecordBuffer(), d, bytes);
  EXPECT_EQ(d.UncompressedSize, 7);

  // After emptying, new values can be stored.
  t.table->EmptyTable(&t.cursor);
  EXPECT_EQ(t.table->InternalGetRecordCount(&t.cursor), 0);
  EXPECT_EQ(t.table->BlobStore()->Size(), 0);
  // Insert(5) stores a record with DATA null; the cursor buffer still holds it, SetDirectBlobData
  // puts the saved value into that buffer, and the second InsertRecord stores another ID 5, hence
  // the walk 5, 5 and "secondo" read from the buffer.
  t.Insert(5);
  t.table->SetDirectBlobData(&t.cursor, t.DataField(), t.cursor.CurrentRecordBuffer(), d,
                             Bytes(bytes));
  ASSERT_TRUE(t.table->InsertRecord(&t.cursor));
  EXPECT_EQ(t.ReadBlob(), "secondo");
  EXPECT_EQ(t.Walk(true), (std::vector<int32_t>{5, 5}));
}

TEST(TemporaryTable, CreationWithoutFieldsFails) {
  TZDBTemporaryDatabaseData db;
  TTestCursor cursor;
  cursor.FTableName = "X";
  TZDBTableData* table = db.FindOrCreateTableData(&cursor);
  TZDBFieldDefs fields;
  TZDBIndexDefs indexes;
  TZDBConstraintDefs constraints;
  // CreateTable with no fields is expected to fail with native code 10132; the table data stays
  // registered until DropTable removes it.
  EXPECT_EQ(CodeOf([&] { table->CreateTable(&cursor, fields, indexes, constraints); }), 10132);
  EXPECT_TRUE(db.DropTable(table, &cursor, false));
  EXPECT_EQ(db.TableDataList().size(), 0u);
}

}  // namespace
}  // namespace veltra
