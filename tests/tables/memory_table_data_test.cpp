// In-memory tables: slots and delete bits, record numbers, navigation in physical and index
// order, BLOB values and their ownership, and a randomized run against a simple model.
#include "engine/tables/memory_table_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/tables/memory_database.h"
#include "tests/tables/test_table.h"

namespace veltra {
namespace {

using namespace test_support;

// A "MEMORY" database with table T (ID integer, NAME string(20), DATA blob), optionally with
// indexes on ID and on NAME.
class MemTable {
 public:
  // Connects the session first, then builds the three fields and, when asked, the two indexes, and
  // creates T through the database's table data. The compression mode is 1 for any algorithm but
  // acaNone. The first cursor is made by NewCursor before CreateTable, while the table has no
  // field definitions, so NewCursor skips its layout. The two calls after CreateTable give that
  // cursor its layout and buffers.
  explicit MemTable(bool with_indexes = true, TZDBCompressionAlgorithm algorithm = acaZLIB,
                    int32_t block_size = 64) {
    db.ConnectSession(&session);
    TZDBFieldDefs fields;
    AddField(fields, "ID", aftInteger);
    AddField(fields, "NAME", aftString, 20);
    TZDBFieldDef* data = AddField(fields, "DATA", aftBlob);
    data->SetBLOBCompressionAlgorithm(algorithm);
    data->SetBLOBCompressionMode(algorithm == acaNone ? 0 : 1);
    data->SetBLOBBlockSize(block_size);
    TZDBIndexDefs indexes;
    if (with_indexes) {
      // BY_ID is added first and BY_NAME second, so IndexID(0) walks in ID order and IndexID(1) in
      // descending NAME order.
      AddIndexDef(*indexes.AddCreated(), "BY_ID", {"ID"});
      AddIndexDef(*indexes.AddCreated(), "BY_NAME", {"NAME DESC"});
    }
    TZDBConstraintDefs constraints;
    // The probe only carries the table name for FindOrCreateTableData. The result is used through
    // a static_cast to the memory table type.
    TTestCursor probe;
    probe.FTableName = "T";
    table = static_cast<TZDBMemoryTableData*>(db.FindOrCreateTableData(&probe));
    cursor = NewCursor();
    table->CreateTable(cursor, fields, indexes, constraints);
    table->InitCursorRecordLayout(cursor);
    cursor->AllocateRecordBuffers(cursor->FRecordSize);
  }
  // Closes every cursor NewCursor opened, the constructor's own included.
  ~MemTable() {
    for (auto& c : cursors) table->CloseTable(c.get());
  }

  // The cursors vector owns each cursor. The returned pointer stays valid for the MemTable's life,
  // because the object a unique_ptr holds does not move when the vector grows. Layout and buffers
  // are set up only once the table has field definitions.
  TTestCursor* NewCursor() {
    auto c = std::make_unique<TTestCursor>();
    c->FTableName = "T";
    c->FSession = &session;
    if (table->FieldManager() && table->FieldManager()->FieldDefs().Count() > 0) {
      table->InitCursorRecordLayout(c.get());
      c->AllocateRecordBuffers(c->FRecordSize);
    }
    table->OpenTable(c.get());
    cursors.push_back(std::move(c));
    return cursors.back().get();
  }

  // The object ID of the index definition at position i, which is the form FIndexID takes.
  int32_t IndexID(int i) { return table->IndexManager()->IndexDefs().GetDef(i)->ObjectID(); }
  int32_t DataField() { return FieldNo(table, "DATA"); }
  TZDBMemoryRecordManager& Records() { return *table->MemoryRecordManager(); }

  // Fills a write stream on DATA and stores it into the cursor's current buffer. An empty value is
  // sent as a stream sized 0 rather than a write of no bytes; once stored, such a value reads as
  // NULL.
  void WriteBlob(TTestCursor* c, const std::string& value) {
    auto s = table->InternalCreateBlobStream(c, true, DataField(), bomWrite);
    if (!value.empty())
      ASSERT_EQ(s->Write(value.data(), static_cast<int64_t>(value.size())),
                static_cast<int64_t>(value.size()));
    else
      s->SetSize(0);
    table->WriteBLOBFieldToRecordBuffer(c, DataField(), *s);
  }
  // The value of the cursor's current record buffer; "<null>" for NULL.
  std::string ReadBlob(TTestCursor* c) {
    // NULL is answered from the flag alone, so no read stream is opened for it.
    if (IsNullFlagSet(c->CurrentRecordBuffer(), DataField())) return "<null>";
    auto s = table->InternalCreateBlobStream(c, false, DataField(), bomRead);
    std::string out(static_cast<size_t>(s->Size()), '\0');
    EXPECT_EQ(s->Read(out.data(), s->Size()), s->Size());
    return out;
  }

  // Inserts (id, name, blob or NULL when absent).
  TZDBPageItemID Insert(int32_t id, const std::string& name, const std::string* blob = nullptr,
                        TTestCursor* c = nullptr) {
    // The buffer is zeroed and all three NULL flags are set, so any field not set below stays
    // NULL. DATA is written only when a blob is given. The returned ID is where the insert left
    // the cursor, and its PageNo is the slot number the other tests compare.
    c = c ? c : cursor;
    std::memset(c->CurrentRecordBuffer(), 0, static_cast<size_t>(c->FRecordBufferSize));
    for (int32_t i = 0; i < 3; ++i) SetNullFlag(c->CurrentRecordBuffer(), i, true);
    SetInt(table, c->CurrentRecordBuffer(), "ID", id);
    SetText(table, c->CurrentRecordBuffer(), "NAME", name);
    if (blob) WriteBlob(c, *blob);
    EXPECT_TRUE(table->InsertRecord(c));
    return c->CurrentRecordID;
  }
  // Reads a record into the cursor; false when it is not there.
  bool Position(const TZDBPageItemID& id, TTestCursor* c = nullptr) {
    c = c ? c : cursor;
    // Both end flags are cleared so that grmCurrent reads the record named by id, not an end. Any
    // result but grrOK, for example a deleted slot, gives false.
    c->CurrentRecordID = id;
    c->FirstPosition = c->LastPosition = false;
    return table->GetRecordBuffer(c, grmCurrent) == grrOK;
  }
  // Copies the record as read into the edit buffer before the current buffer is changed. Every
  // edit here does this before UpdateRecord or CancelRecordBLOBs.
  void BeginEdit(TTestCursor* c) {
    std::memcpy(c->EditRecordBuffer(), c->CurrentRecordBuffer(),
                static_cast<size_t>(c->FRecordBufferSize));
  }

  TZDBMemoryDatabaseData db;
  TZDBDatabaseSession session;
  TZDBMemoryTableData* table = nullptr;
  TTestCursor* cursor = nullptr;
  std::vector<std::unique_ptr<TTestCursor>> cursors;
};

// Index -1 walks physical slot order; any other value walks that index. Each walk starts at an end
// with the position cache invalidated, so it does not lean on the walk before. Resetting FIndexID
// afterwards leaves later Position calls in physical order. Backward walks return IDs as visited,
// last first.
std::vector<int32_t> Walk(MemTable& t, TTestCursor* c, bool forward, int32_t index_id = -1) {
  c->FIndexID = index_id;
  c->FirstPosition = forward;
  c->LastPosition = !forward;
  c->FIndexPositionCache.Invalidate();
  std::vector<int32_t> ids;
  while (t.table->GetRecordBuffer(c, forward ? grmNext : grmPrior) == grrOK)
    ids.push_back(GetInt(t.table, c->CurrentRecordBuffer(), "ID"));
  c->FIndexID = -1;
  return ids;
}

TEST(MemoryTable, SlotsGrowInStepsAndAreReusedOnlyWhenEmpty) {
  MemTable t(false);
  t.Insert(0, "a");
  // One insert allocates 1000 slots. The 1001st record, added by the loop below, grows the
  // allocation by another 1000.
  EXPECT_EQ(t.Records().AllocatedRecordCount(), 1000);
  for (int i = 1; i < 1001; ++i) t.Insert(i, "a");
  EXPECT_EQ(t.Records().AllocatedRecordCount(), 2000);
  EXPECT_EQ(t.table->InternalGetRecordCount(t.cursor), 1001);

  MemTable u(false);
  std::vector<TZDBPageItemID> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(u.Insert(i, "x"));
  ASSERT_TRUE(u.Position(ids[0]));
  ASSERT_TRUE(u.table->DeleteRecord(u.cursor));
  ASSERT_TRUE(u.Position(ids[2]));
  ASSERT_TRUE(u.table->DeleteRecord(u.cursor));
  // With slots 0 and 2 deleted, the only live record is both first and last, and both walks see
  // just ID 1.
  EXPECT_EQ(u.Records().FirstRecordID(), 1);
  EXPECT_EQ(u.Records().LastRecordID(), 1);
  EXPECT_EQ(Walk(u, u.cursor, true), std::vector<int32_t>{1});
  EXPECT_EQ(Walk(u, u.cursor, false), std::vector<int32_t>{1});
  ASSERT_TRUE(u.Position(ids[1]));
  ASSERT_TRUE(u.table->DeleteRecord(u.cursor));
  // Deleting the only live record leaves the cursor at the first position with nothing after it.
  EXPECT_TRUE(u.cursor->FirstPosition);
  EXPECT_EQ(u.table->GetRecordBuffer(u.cursor, grmNext), grrEOF);
  // With the table empty again, the next insert gets slot 0.
  EXPECT_EQ(u.Insert(7, "y").PageNo, 0);
}

TEST(MemoryTable, RecordNumbersCountLiveSlots) {
  MemTable t(false);
  std::vector<TZDBPageItemID> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(t.Insert(i, "r"));
  t.cursor->CurrentRecordID = ids[9];
  t.cursor->FirstPosition = false;
  // Slots 0 to 9 are live, so slot 9 is record number 10. FirstPosition was cleared so that the
  // number is taken for CurrentRecordID.
  EXPECT_EQ(t.table->InternalGetRecNo(t.cursor), 10);
  ASSERT_TRUE(t.Position(ids[3]));
  ASSERT_TRUE(t.table->DeleteRecord(t.cursor));
  // Once slot 3 is gone, the live slots are 0, 1, 2, 4 … 9. Record number 4 is therefore slot 4
  // (ID 4), and slot 9 drops to number 9.
  t.table->InternalSetRecNo(t.cursor, 4);
  EXPECT_EQ(t.cursor->CurrentRecordID.PageNo, 4);
  EXPECT_EQ(GetInt(t.table, t.cursor->CurrentRecordBuffer(), "ID"), 4);
  t.cursor->CurrentRecordID = ids[9];
  EXPECT_EQ(t.table->InternalGetRecNo(t.cursor), 9);
  // Out of range leaves the cursor alone.
  t.table->InternalSetRecNo(t.cursor, 10);
  // Nine records remain, so 10 is one past the end, and slot 9, set just above, stays current.
  EXPECT_EQ(t.cursor->CurrentRecordID.PageNo, 9);
}

TEST(MemoryTable, ApproximateRecNoStaysWithinTheRecordCount) {
  MemTable t(false);
  std::vector<TZDBPageItemID> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(t.Insert(i, "r"));
  for (int i = 1; i <= 7; ++i) {
    ASSERT_TRUE(t.Position(ids[i]));
    ASSERT_TRUE(t.table->DeleteRecord(t.cursor));
  }
  // Live slots 0, 8, 9: three records over a range of ten slots.
  struct Case {
    int32_t slot;
    int64_t recno;
  };
  // Slot 8 is the second live record yet is estimated as 3, so the estimate is not an exact rank.
  // The answers stay within 1..3: the deleted slot 4 gets 2, and slot 10, past the last live slot,
  // gets -1.
  for (const Case& c : {Case{0, 1}, Case{8, 3}, Case{9, 3}, Case{4, 2}, Case{10, -1}})
    EXPECT_EQ(t.Records().GetApproximateRecNo(0, TZDBPageItemID{c.slot, 0}), c.recno)
        << "slot " << c.slot;
}

TEST(MemoryTable, FailedUpdateOrDeleteChangesNothing) {
  MemTable t;
  std::string blob = "valore";
  std::vector<TZDBPageItemID> ids;
  // Both indexes exist here, so the refused calls below must leave the index walks, the slots and
  // the BLOBs as they were.
  for (int i = 0; i < 3; ++i) ids.push_back(t.Insert(i, "n" + std::to_string(i), &blob));
  ASSERT_TRUE(t.Position(ids[1]));
  ASSERT_TRUE(t.table->DeleteRecord(t.cursor));
  const int64_t blobs = t.table->BlobManager().Count();
  // A cursor that still names the deleted middle slot (inside the live range).
  TTestCursor* stale = t.NewCursor();
  // Positioning on a live record first fills the buffers with a real record, blob reference
  // included, before the ID is pointed at the deleted slot.
  ASSERT_TRUE(t.Position(ids[0], stale));
  t.BeginEdit(stale);
  stale->CurrentRecordID = ids[1];
  // Had the update been stored, the new ID would have moved the record's BY_ID entry.
  SetInt(t.table, stale->CurrentRecordBuffer(), "ID", 99);
  EXPECT_FALSE(t.table->UpdateRecord(stale));
  EXPECT_FALSE(t.table->DeleteRecord(stale));
  // The record manager itself never writes into a deleted slot of the live range.
  EXPECT_FALSE(t.Records().UpdateRecord(0, stale->CurrentRecordBuffer(), ids[1]));
  TZDBPageItemID gone = ids[1];
  EXPECT_FALSE(t.Records().DeleteRecord(0, gone));
  EXPECT_EQ(t.table->BlobManager().Count(), blobs);
  EXPECT_EQ(Walk(t, t.cursor, true), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(Walk(t, t.cursor, true, t.IndexID(0)), (std::vector<int32_t>{0, 2}));
  // BY_NAME is descending, so n2 comes before n0.
  EXPECT_EQ(Walk(t, t.cursor, true, t.IndexID(1)), (std::vector<int32_t>{2, 0}));
  // A deleted slot inside the live range holds no record.
  EXPECT_EQ(t.Records().RecordAt(1), nullptr);
}

TEST(MemoryTable, BlobReplacedOnlyWhenTheUpdateIsStored) {
  MemTable t(false);
  // 504 bytes, several times the block size of 64 set for DATA.
  std::string first = std::string(500, 'a') + "fine";
  const TZDBPageItemID id = t.Insert(1, "x", &first);
  ASSERT_TRUE(t.Position(id));
  EXPECT_EQ(t.ReadBlob(t.cursor), first);

  // An edit writes twice and is cancelled: the stored value is still there, nothing leaks.
  t.BeginEdit(t.cursor);
  t.WriteBlob(t.cursor, "secondo");
  t.WriteBlob(t.cursor, "terzo");
  // One stored value plus one pending value: the second write replaced the first pending value
  // rather than adding a third.
  EXPECT_EQ(t.table->BlobManager().Count(), 2);
  // Cancelling drops the pending value and keeps the stored one.
  t.table->CancelRecordBLOBs(t.cursor->CurrentRecordBuffer());
  EXPECT_EQ(t.table->BlobManager().Count(), 1);
  ASSERT_TRUE(t.Position(id));
  EXPECT_EQ(t.ReadBlob(t.cursor), first);

  // A stored edit frees the old value.
  t.BeginEdit(t.cursor);
  t.WriteBlob(t.cursor, "quarto");
  ASSERT_TRUE(t.table->UpdateRecord(t.cursor));
  // The stored update freed the old value, so a single value remains.
  EXPECT_EQ(t.table->BlobManager().Count(), 1);
  ASSERT_TRUE(t.Position(id));
  EXPECT_EQ(t.ReadBlob(t.cursor), "quarto");

  // An empty stream makes the field NULL and frees the value once stored.
  t.BeginEdit(t.cursor);
  // An empty stream: after the update the field reads NULL and no value is kept.
  t.WriteBlob(t.cursor, "");
  ASSERT_TRUE(t.table->UpdateRecord(t.cursor));
  ASSERT_TRUE(t.Position(id));
  EXPECT_EQ(t.ReadBlob(t.cursor), "<null>");
  EXPECT_EQ(t.table->BlobManager().Count(), 0);
}

TEST(MemoryTable, CopiedRecordGetsItsOwnBlob) {
  MemTable t(false);
  std::string v = "condiviso";
  const TZDBPageItemID a = t.Insert(1, "a", &v);
  ASSERT_TRUE(t.Position(a));
  // The record read back is inserted again as it is (its buffer names a's value).
  ASSERT_TRUE(t.table->InsertRecord(t.cursor));
  const TZDBPageItemID b = t.cursor->CurrentRecordID;
  EXPECT_EQ(t.table->BlobManager().Count(), 2);
  ASSERT_TRUE(t.Position(a));
  ASSERT_TRUE(t.table->DeleteRecord(t.cursor));
  ASSERT_TRUE(t.Position(b));
  EXPECT_EQ(t.ReadBlob(t.cursor), v);
}

TEST(MemoryTable, DirectBlobDataRoundTrips) {
  MemTable t(false);
  std::string v(3000, 'z');
  const TZDBPageItemID a = t.Insert(1, "a", &v);
  const TZDBPageItemID b = t.Insert(2, "b");
  ASSERT_TRUE(t.Position(a));
  TZDBPartialTemporaryBLOBDescriptor d;
  ZDBMemPtr bytes;
  // Takes a's value as stored, with its sizes in d. The 3000 repeated bytes are stored in fewer
  // than 3000 bytes.
  t.table->GetDirectBlobData(t.cursor, t.DataField(), t.cursor->CurrentRecordBuffer(), d, bytes);
  EXPECT_EQ(d.UncompressedSize, 3000);
  EXPECT_LT(d.CompressedSize, 3000);
  ASSERT_TRUE(t.Position(b));
  t.BeginEdit(t.cursor);
  // The stored bytes and the descriptor go into b's buffer unchanged, and the bytes are released
  // only after the update has stored the record.
  t.table->SetDirectBlobData(t.cursor, t.DataField(), t.cursor->CurrentRecordBuffer(), d,
                             Bytes(bytes));
  ASSERT_TRUE(t.table->UpdateRecord(t.cursor));
  t.table->FreeDirectBlobData(bytes);
  ASSERT_TRUE(t.Position(b));
  EXPECT_EQ(t.ReadBlob(t.cursor), v);
}

TEST(MemoryTable, CreationErrors) {
  struct Case {
    bool no_fields;
    TZDBConstraintType constraint;
    int code;
  };
  // Each case gets its own database. With no fields, no constraint is added, so the first case
  // covers a table without fields. The second case has one integer field and a foreign-key
  // constraint.
  for (const Case& c : {Case{true, ctNotNull, 10025}, Case{false, ctFK, 30040}}) {
    TZDBMemoryDatabaseData db;
    TTestCursor cursor;
    cursor.FTableName = "X";
    TZDBTableData* table = db.FindOrCreateTableData(&cursor);
    TZDBFieldDefs fields;
    if (!c.no_fields) AddField(fields, "A", aftInteger);
    TZDBIndexDefs indexes;
    TZDBConstraintDefs constraints;
    if (!c.no_fields) constraints.InternalAdd(std::make_unique<TZDBConstraintDef>(c.constraint));
    EXPECT_EQ(CodeOf([&] { table->CreateTable(&cursor, fields, indexes, constraints); }), c.code);
  }
}

// --- Randomized run against a model ----------------------------------------------------------

struct ModelRecord {
  int32_t id;
  std::string name;
  std::string blob;  // "<null>" for NULL
};

TEST(MemoryTable, RandomEditsMatchAModel) {
  MemTable t;
  // A fixed seed, so a failing run repeats step for step.
  std::mt19937 rng(20240611);
  // Keyed by slot (PageNo), so iterating the map gives the physical order the walks must match.
  std::map<int32_t, ModelRecord> model;  // by slot
  // Picks an existing record uniformly. It is only called on a non-empty model, because an empty
  // model always takes the insert branch.
  auto pick = [&]() {
    auto it = model.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, model.size() - 1)(rng));
    return it;
  };
  auto random_blob = [&]() -> std::string {
    // One value in four is NULL. Kinds 1 and 2 give 1 to 40 of any of 26 letters; kind 3 gives up
    // to 700 letters drawn from only three.
    const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
    if (kind == 0) return "<null>";
    const size_t n = std::uniform_int_distribution<size_t>(1, kind == 3 ? 700 : 40)(rng);
    std::string s(n, ' ');
    for (char& ch : s) ch = static_cast<char>('a' + rng() % (kind == 3 ? 3 : 26));
    return s;
  };
  // Only 60 names exist, so equal names are common in BY_NAME.
  auto random_name = [&]() { return "n" + std::to_string(100 + rng() % 60); };

  auto check = [&]() {
    std::vector<int32_t> physical, by_id;
    std::vector<std::string> by_name;
    for (const auto& [slot, r] : model) {
      physical.push_back(r.id);
      by_id.push_back(r.id);
      by_name.push_back(r.name);
    }
    // Only key values are compared, not records, so the order among records with equal IDs or
    // names needs no prediction. Names sort in reverse because BY_NAME is descending.
    std::sort(by_id.begin(), by_id.end());
    std::sort(by_name.rbegin(), by_name.rend());
    ASSERT_EQ(Walk(t, t.cursor, true), physical);
    std::vector<int32_t> back = Walk(t, t.cursor, false);
    std::reverse(back.begin(), back.end());
    ASSERT_EQ(back, physical);
    ASSERT_EQ(Walk(t, t.cursor, true, t.IndexID(0)), by_id);
    back = Walk(t, t.cursor, false, t.IndexID(0));
    std::reverse(back.begin(), back.end());
    ASSERT_EQ(back, by_id);
    std::vector<std::string> names;
    TTestCursor* c = t.cursor;
    c->FIndexID = t.IndexID(1);
    c->FirstPosition = true;
    c->LastPosition = false;
    while (t.table->GetRecordBuffer(c, grmNext) == grrOK)
      names.push_back(GetText(t.table, c->CurrentRecordBuffer(), "NAME"));
    c->FIndexID = -1;
    ASSERT_EQ(names, by_name);
    ASSERT_EQ(t.table->InternalGetRecordCount(c), static_cast<int64_t>(model.size()));
    // The n-th live slot in slot order must have record number n, and setting that number must
    // lead back to the same slot. Each record's DATA must read as modelled, and the BLOB count
    // must equal the number of non-NULL values.
    int64_t recno = 0;
    int64_t blobs = 0;
    for (const auto& [slot, r] : model) {
      ++recno;
      blobs += r.blob == "<null>" ? 0 : 1;
      c->CurrentRecordID = TZDBPageItemID{slot, 0};
      c->FirstPosition = c->LastPosition = false;
      ASSERT_EQ(t.table->InternalGetRecNo(c), recno);
      t.table->InternalSetRecNo(c, recno);
      ASSERT_EQ(c->CurrentRecordID.PageNo, slot);
      ASSERT_EQ(t.ReadBlob(c), r.blob) << "slot " << slot;
    }
    ASSERT_EQ(t.table->BlobManager().Count(), blobs);
  };

  for (int step = 0; step < 1500; ++step) {
    // Ops 0-3 insert, 4-6 update and 7-9 delete: 40, 30 and 30 percent.
    const int op = std::uniform_int_distribution<int>(0, 9)(rng);
    if (model.empty() || op < 4) {
      ModelRecord r{static_cast<int32_t>(rng() % 500), random_name(), random_blob()};
      const TZDBPageItemID id = t.Insert(r.id, r.name, r.blob == "<null>" ? nullptr : &r.blob);
      // A slot handed out must not already hold a live record.
      ASSERT_EQ(model.count(id.PageNo), 0u);
      model[id.PageNo] = r;
    } else if (op < 7) {
      auto it = pick();
      ASSERT_TRUE(t.Position(TZDBPageItemID{it->first, 0}));
      t.BeginEdit(t.cursor);
      ModelRecord r = it->second;
      if (rng() % 2) r.id = static_cast<int32_t>(rng() % 500);
      if (rng() % 2) r.name = random_name();
      SetInt(t.table, t.cursor->CurrentRecordBuffer(), "ID", r.id);
      SetText(t.table, t.cursor->CurrentRecordBuffer(), "NAME", r.name);
      if (rng() % 2) {
        r.blob = random_blob();
        // NULL is written as an empty stream, which reads as NULL once stored.
        t.WriteBlob(t.cursor, r.blob == "<null>" ? "" : r.blob);
      }
      // One edit in five is cancelled: the model keeps its record, and the pending BLOB is
      // dropped. The changed ID and name are never stored, and each later step positions again
      // before reading.
      if (rng() % 5 == 0) {
        t.table->CancelRecordBLOBs(t.cursor->CurrentRecordBuffer());
      } else {
        ASSERT_TRUE(t.table->UpdateRecord(t.cursor));
        it->second = r;
      }
    } else {
      auto it = pick();
      ASSERT_TRUE(t.Position(TZDBPageItemID{it->first, 0}));
      ASSERT_TRUE(t.table->DeleteRecord(t.cursor));
      // After a delete, the cursor must stand on the next live slot. If the last slot was deleted,
      // it must stand on the previous one; if none is left, at the first position. The neighbours
      // are found before erase invalidates it.
      auto next = std::next(it);
      const int32_t expected =
          next != model.end() ? next->first : (it != model.begin() ? std::prev(it)->first : -1);
      model.erase(it);
      if (expected == -1) {
        ASSERT_TRUE(t.cursor->FirstPosition);
      } else {
        ASSERT_EQ(t.cursor->CurrentRecordID.PageNo, expected);
      }
    }
    if (step % 100 == 99) {
      ASSERT_NO_FATAL_FAILURE(check());
    }
  }
  ASSERT_NO_FATAL_FAILURE(check());
  // Emptying the table frees every BLOB and empties BY_ID as well.
  t.table->EmptyTable(t.cursor);
  EXPECT_EQ(t.table->BlobManager().Count(), 0);
  EXPECT_EQ(Walk(t, t.cursor, true, t.IndexID(0)), std::vector<int32_t>{});
}

}  // namespace
}  // namespace veltra
