// The local cursor on every storage kind: tables created, opened, edited, closed and opened
// again; BLOB values through the cursor's streams; table-level operations; transactions.
#include <gtest/gtest.h>

#include <atomic>

#include "engine/local/local_cursor_parsers.h"
#include "engine/tables/cursor_expression.h"
#include "engine/tables/field_manager.h"
#include "local_fixture.h"

namespace veltra::local_test {
namespace {

using test_support::TestDir;

// A table name of its own for every test: "MEMORY" and "TEMP" live as long as the process.
std::string UniqueTable() {
  // The counter is shared by every test and every storage instance in the process, and it is
  // atomic so two threads can never get the same number. The first call gives ORDERS_1, the next
  // ORDERS_2, and so on.
  static std::atomic<int> n{0};
  return "ORDERS_" + std::to_string(++n);
}

// Each test runs once per storage kind. SetUp gives it a connected session and a new orders table;
// TearDown deletes that table again.
class LocalCursorTest : public ::testing::TestWithParam<Storage> {
 protected:
  void SetUp() override {
    // Only File storage needs the database file created before the session connects.
    if (GetParam() == Storage::File) CreateFile(dir_.Path("ledger.zdb"));
    session_ = NewSession(GetParam(), dir_.Path("ledger.zdb"));
    session_->SetConnected(true);
    table_ = UniqueTable();
    CreateOrders(session_.get(), table_);
  }
  void TearDown() override {
    // Some tests delete or rename the table themselves. The TableExists check keeps TearDown from
    // deleting a missing table, which raises 20132 as TableLevelOperations shows.
    auto c = NewCursor(session_.get(), table_);
    if (session_->TableExists(table_)) c->DeleteTable();
  }
  // FExclusive and FReadOnly are set before OpenTableByFieldDefs because they take effect at the
  // open, as ExclusiveAndReadOnlyOpens shows.
  std::unique_ptr<TZDBLocalCursor> Open(bool exclusive = false, bool read_only = false) {
    auto c = NewCursor(session_.get(), table_);
    c->FExclusive = exclusive;
    c->FReadOnly = read_only;
    c->OpenTableByFieldDefs();
    return c;
  }
  // Temporary tables act differently: they refuse edits and deletes, and they skip record checks.
  bool Temp() const { return GetParam() == Storage::Temp; }

  TestDir dir_;
  std::unique_ptr<TZDBLocalSession> session_;
  std::string table_;
};

TEST_P(LocalCursorTest, RecordsAndBlobsSurviveEditingClosingAndReopening) {
  const std::vector<Row> rows = {
      {"Amazon", 10.5, Text(9000, 1)}, {"Zalando", 0, ""}, {"Ebay", 99.25, "breve"}};
  {
    auto c = Open();
    for (const Row& r : rows) ASSERT_EQ(Insert(c.get(), r), 0) << c->ErrorMessage();
    // Autoincrement values were given in order; the last one is the session's.
    EXPECT_EQ(c->LastAutoincValue(kId), 3);
    EXPECT_EQ(c->GetBookmarkFlag(c->CurrentRecordBuffer()), kBookmarkFlagInserted);
    EXPECT_EQ(ReadAll(c.get()), rows);
    EXPECT_EQ(c->GetRecordCount(), 3);
  }
  auto c = Open();
  EXPECT_EQ(ReadAll(c.get()), rows);
  ASSERT_TRUE(Find(c.get(), "Zalando"));
  // Nobody else can lock records of a single-user session's tables.
  EXPECT_FALSE(c->IsRecordLocked());
  // On a temporary table the edit and the delete fail through ErrorCode (-9 and -10) and raise
  // nothing. The test ends there because there is nothing left to edit.
  if (Temp()) {
    c->InternalEdit();
    EXPECT_EQ(c->ErrorCode(), -9);
    c->InternalDelete();
    EXPECT_EQ(c->ErrorCode(), -10);
    return;
  }
  // The edit swaps Zalando's short empty BLOB for a 20000-byte one, so the BLOB has to grow in
  // place.
  const Row changed{"Zalando IT", 5, Text(20000, 2)};
  ASSERT_EQ(Edit(c.get(), changed), 0) << c->ErrorMessage();
  // A cancelled edit changes nothing, BLOB included.
  ASSERT_TRUE(Find(c.get(), "Ebay"));
  c->InternalEdit();
  ASSERT_EQ(c->ErrorCode(), 0);
  SetValues(c.get(), "Nessuno", 1);
  WriteBlob(c.get(), false, "scartato");
  c->InternalCancel(false);
  // Amazon is deleted. Only the changed Zalando and the untouched Ebay remain, still in record
  // order.
  ASSERT_TRUE(Find(c.get(), "Amazon"));
  c->InternalDelete();
  ASSERT_EQ(c->ErrorCode(), 0);
  c->CloseTable();
  EXPECT_FALSE(c->IsOpen());
  c->OpenTableByFieldDefs();
  EXPECT_EQ(ReadAll(c.get()), (std::vector<Row>{changed, rows[2]}));
}

TEST_P(LocalCursorTest, APostThatFailsItsChecksReportsMinusEightAndCanBeCorrected) {
  auto c = Open();
  c->InternalInitRecord(c->CurrentRecordBuffer(), true);
  // A price of -1 breaks the table's lower-bound check.
  SetValues(c.get(), "Negozio", -1);
  // A failed check is reported through ErrorCode and ErrorMessage, not as an exception. The buffer
  // stays filled so the values can be corrected.
  c->InternalPost(true);
  if (Temp()) {
    // Temporary tables hold results: their records are not checked.
    EXPECT_EQ(c->ErrorCode(), 0);
    return;
  }
  EXPECT_EQ(c->ErrorCode(), -8);
  EXPECT_NE(c->ErrorMessage().find("cannot be lower than"), std::string::npos) << c->ErrorMessage();
  // The same buffer, corrected, posts with no new init. This shows the failed post left the record
  // usable.
  SetValues(c.get(), "Negozio", 1);
  c->InternalPost(true);
  EXPECT_EQ(c->ErrorCode(), 0) << c->ErrorMessage();
  EXPECT_EQ(c->GetRecordCount(), 1);
  // A record with every field NULL fails the not-null check, without raising.
  c->InternalInitRecord(c->CurrentRecordBuffer(), true);
  EXPECT_FALSE(c->CheckConstraints(true));
}

TEST_P(LocalCursorTest, BlobStreamsAllowOneWriterPerFieldAndRefuseWritesWhenReading) {
  auto c = Open();
  ASSERT_EQ(Insert(c.get(), {"Uno", 1, "valore"}), 0);
  ASSERT_TRUE(c->First());
  // A stream opened for reading refuses both Write (10115) and SetSize (10116).
  TZDBLocalBLOBStream* reader = c->InternalCreateBlobStream(false, false, kDoc, bomRead, true);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(CodeOf([&] { reader->Write("x", 1); }), 10115);
  EXPECT_EQ(CodeOf([&] { reader->SetSize(0); }), 10116);
  TZDBLocalBLOBStream* writer = c->InternalCreateBlobStream(false, true, kDoc, bomWrite, false);
  ASSERT_NE(writer, nullptr);
  // A second writer on the field that already has one is refused with 10115, the same code as a
  // write through the reader.
  EXPECT_EQ(CodeOf([&] { c->InternalCreateBlobStream(false, true, kDoc, bomReadWrite, false); }),
            10115);
  // Field number 9 is refused with 10110, and no stream is added, so the count stays at two.
  EXPECT_EQ(CodeOf([&] { c->InternalCreateBlobStream(false, true, 9, bomRead, false); }), 10110);
  EXPECT_EQ(c->BLOBStreamCount(), 2u);

  // The dataset's stream that wraps an engine stream is told when the cursor closes it.
  struct UserStream : TZDBLocalBLOBUserStream {
    bool closed = false;
    void BLOBStreamClosed() override { closed = true; }
  } user;
  // The user stream is told through BLOBStreamClosed when the cursor closes the engine stream that
  // it wraps.
  writer->SetUserBLOBStream(&user);
  // One of the two streams survives ClearBLOBStreams(true). InternalCloseBLOB then closes the one
  // left on kDoc.
  c->ClearBLOBStreams(true);
  EXPECT_TRUE(user.closed);
  EXPECT_EQ(c->BLOBStreamCount(), 1u);
  c->InternalCloseBLOB(kDoc);
  EXPECT_EQ(c->BLOBStreamCount(), 0u);
  // Nothing was written through the writer, so after the cancel the stored BLOB still reads
  // "valore".
  c->InternalCancel(false);
  ASSERT_TRUE(c->First());
  EXPECT_EQ(ReadBlob(c.get()), "valore");
}

TEST_P(LocalCursorTest, TableLevelOperationsCheckNamesAndLeaveTheCursorClosed) {
  const std::string other = table_ + "_B";
  CreateOrders(session_.get(), other);
  {
    auto c = Open();
    ASSERT_EQ(Insert(c.get(), {"Uno", 1, ""}), 0);
  }
  auto c = NewCursor(session_.get(), table_);
  // Renaming to the table's own name raises 30452. Renaming to a name another table already has
  // raises 30451.
  EXPECT_EQ(CodeOf([&] { c->RenameTable(table_); }), 30452);
  EXPECT_EQ(CodeOf([&] { c->RenameTable(other); }), 30451);
  auto missing = NewCursor(session_.get(), "NO_SUCH_TABLE");
  EXPECT_EQ(CodeOf([&] { missing->DeleteTable(); }), 20132);
  EXPECT_EQ(CodeOf([&] { missing->EmptyTable(); }), 20133);
  EXPECT_EQ(CodeOf([&] { missing->RenameTable("X"); }), 20134);
  // Opening a missing table is checked only for Memory and Temp storage.
  if (GetParam() != Storage::File) {
    EXPECT_EQ(CodeOf([&] { missing->OpenTableByFieldDefs(); }), 10028);
  }

  // A change of letter case only is a rename.
  std::string lower = table_;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  c->OpenTableByFieldDefs();
  // A rename through an open cursor closes it and changes FTableName, so the cursor has to be
  // opened again.
  c->RenameTable(lower);
  EXPECT_FALSE(c->IsOpen());
  EXPECT_EQ(c->FTableName, lower);
  c->OpenTableByFieldDefs();
  EXPECT_EQ(c->GetRecordCount(), 1);
  // EmptyTable closes the cursor too. After reopening the table has no records.
  c->EmptyTable();
  EXPECT_FALSE(c->IsOpen());
  c->OpenTableByFieldDefs();
  EXPECT_EQ(c->GetRecordCount(), 0);

  // Creating over an existing table replaces it; deleting takes the session's sequence values.
  ASSERT_EQ(Insert(c.get(), {"Due", 2, ""}), 0);
  // The ID field's object is registered with the session while the table exists. After
  // DeleteTable, GetObjectByID no longer finds it.
  const int32_t id_field = c->FieldDefs().GetFieldDef(kId)->ObjectID();
  EXPECT_NE(session_->GetObjectByID(id_field), nullptr);
  c->CloseTable();
  c->DeleteTable();
  EXPECT_EQ(session_->GetObjectByID(id_field), nullptr);
  EXPECT_FALSE(session_->TableExists(lower));
  auto d = NewCursor(session_.get(), other);
  d->OpenTableByFieldDefs();
  ASSERT_EQ(Insert(d.get(), {"Tre", 3, ""}), 0);
  d->CloseTable();
  // Definitions that cannot make a table leave the table they would replace as it is.
  auto bad = OrdersDefs();
  // The not-null constraint names a field the definitions lack, so CreateTable raises 30027. The
  // table under the same name keeps its one record.
  bad->Constraints.AddNotNull()->SetColumnName("NO_SUCH_FIELD");
  EXPECT_EQ(CodeOf([&] { d->CreateTable(bad->Fields, bad->Indexes, bad->Constraints); }), 30027);
  d->OpenTableByFieldDefs();
  EXPECT_EQ(d->GetRecordCount(), 1);
  d->CloseTable();
  // Creating a valid table over the existing one replaces it, so its record count drops from 1 to
  // 0.
  CreateOrders(session_.get(), other);
  d->OpenTableByFieldDefs();
  EXPECT_EQ(d->GetRecordCount(), 0);
  d->CloseTable();
  d->DeleteTable();
}

TEST_P(LocalCursorTest, IndexesDistinctAndRecordOrder) {
  auto c = Open();
  // The four inserts take IDs 1 to 4 in order. The later key search for ID 3 therefore finds the
  // second "B".
  for (const char* name : {"B", "A", "B", "C"}) ASSERT_EQ(Insert(c.get(), {name, 1, ""}), 0);
  TZDBIndexDef def;
  def.SetName("IDX_NAME");
  // The table already has IDX_NAME (the next lines delete it), and adding a definition of that
  // name raises 20022.
  EXPECT_EQ(CodeOf([&] { c->AddIndex(def); }), 20022);
  EXPECT_EQ(CodeOf([&] { c->DeleteIndex("NONE"); }), 20021);
  c->DeleteIndex("IDX_NAME");
  EXPECT_EQ(c->GetIndexDefs().GetIndexDefByName("IDX_NAME"), nullptr);
  EXPECT_FALSE(c->IndexExists({"NAME"}, {"ASC"}, {"CASE"}));
  // A projected field stands for the table field behind it.
  c->ApplyProjection({"ID", "NAME"}, {"", "N"});
  bool created = false;
  // A request by the alias N resolves to NAME. No such index exists, so a TEMPORARY_INDEX_ one is
  // made, and a later request by NAME finds that same index.
  const std::string temp = c->FindOrCreateIndex({"N"}, {"ASC"}, {"CASE"}, created);
  EXPECT_TRUE(created);
  EXPECT_EQ(temp.rfind("TEMPORARY_INDEX_", 0), 0u) << temp;
  EXPECT_TRUE(c->IndexExists({"N"}, {"ASC"}, {"CASE"}));
  EXPECT_TRUE(c->IndexExists({"NAME"}, {"ASC"}, {"CASE"}));
  EXPECT_EQ(c->FindOrCreateIndex({"NAME"}, {"ASC"}, {"CASE"}, created), temp);
  EXPECT_FALSE(created);
  // With distinct on NAME, each name appears once, in index order, so the two "B" records show as
  // one.
  c->ApplyDistinct({"NAME"}, {"ASC"}, {"CASE"});
  std::vector<std::string> names;
  for (bool ok = c->First(); ok; ok = c->Next()) names.push_back(ReadRow(c.get()).name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
  // A key search on the cursor's index positions on the first match.
  c->ApplyDistinct(0);
  c->SetIndexName("PK_ID");
  TZDBVariant key;
  key.SetAsInt64(3);
  // The key buffer is cleared and ID is written into it. SetKeyFieldCount(1) makes FindKey compare
  // only that first key field.
  c->InternalInitKeyBuffer(c->KeyBuffer());
  c->SetFieldValue(key, kId, true, c->KeyBuffer());
  c->SetKeyFieldCount(1);
  ASSERT_TRUE(c->FindKey(scEqual));
  // FindKey positions the cursor; GetRecordBuffer(grmCurrent) then loads the record so ReadRow can
  // see it.
  ASSERT_EQ(c->GetRecordBuffer(grmCurrent), grrOK);
  EXPECT_EQ(ReadRow(c.get()).name, "B");
  key.SetAsInt64(99);
  c->SetFieldValue(key, kId, true, c->KeyBuffer());
  EXPECT_FALSE(c->FindKey(scEqual));
  c->SetIndexName("");
  // With no index set, FindKey raises 20258 instead of returning false.
  EXPECT_EQ(CodeOf([&] { c->FindKey(scEqual); }), 20258);
  c->ApplyDistinct({"NAME"}, {"ASC"}, {"CASE"});
  // Two records with equal keys in the index order by record identifier.
  std::vector<TZDBPageItemID> b_ids;
  c->ApplyDistinct(0);
  for (bool ok = c->First(); ok; ok = c->Next())
    if (ReadRow(c.get()).name == "B") b_ids.push_back(c->CurrentRecordID);
  ASSERT_EQ(b_ids.size(), 2u);
  // CompareRecordsOrder must be antisymmetric and nonzero for the two different "B" records, and
  // zero for a record compared with itself.
  EXPECT_EQ(c->CompareRecordsOrder(b_ids[0], b_ids[1]),
            -c->CompareRecordsOrder(b_ids[1], b_ids[0]));
  EXPECT_NE(c->CompareRecordsOrder(b_ids[0], b_ids[1]), 0);
  EXPECT_EQ(c->CompareRecordsOrder(b_ids[0], b_ids[0]), 0);
}

// A change of the definitions through one cursor reaches the other cursors of the session at
// their next step, without reopening: a dropped index (also the one a cursor is ordered by), a
// new one and a renamed field.
TEST_P(LocalCursorTest, OtherCursorsOfTheSessionTakeChangedDefinitions) {
  auto a = Open();
  auto b = Open();
  for (const char* name : {"B", "A", "C"}) ASSERT_EQ(Insert(a.get(), {name, 1, ""}), 0);
  // Only b is ordered by IDX_NAME, so its walk gives A, B, C, while record order is B, A, C.
  b->SetIndexName("IDX_NAME");
  auto walk = [](TZDBLocalCursor* c) {
    std::vector<std::string> names;
    for (bool ok = c->First(); ok; ok = c->Next()) names.push_back(ReadRow(c).name);
    return names;
  };
  ASSERT_EQ(walk(b.get()), (std::vector<std::string>{"A", "B", "C"}));

  // After a drops the index, b's next walk falls back to record order and its FIndexName is
  // cleared.
  a->DeleteIndex("IDX_NAME");
  EXPECT_EQ(walk(b.get()), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(b->IndexDefs().GetIndexDefByName("IDX_NAME"), nullptr);
  EXPECT_EQ(b->FIndexName, "");

  TZDBIndexDef by_price;
  test_support::AddIndexDef(by_price, "IDX_PRICE", {"PRICE"});
  a->AddIndex(by_price);
  // GetRecordCount is enough of a step for b to take the new index definition.
  EXPECT_EQ(b->GetRecordCount(), 3);
  EXPECT_NE(b->IndexDefs().GetIndexDefByName("IDX_PRICE"), nullptr);

  // b picks up the renamed field at First(), and both its field lists change. An insert through b
  // then works, and a counts four records.
  a->RenameField("NAME", "TITLE");
  ASSERT_TRUE(b->First());
  EXPECT_EQ(b->FieldDefs().GetFieldDefByName("NAME"), nullptr);
  EXPECT_NE(b->FieldDefs().GetFieldDefByName("TITLE"), nullptr);
  EXPECT_NE(b->VisibleFieldDefs().GetFieldDefByName("TITLE"), nullptr);
  ASSERT_EQ(Insert(b.get(), {"D", 2, ""}), 0);
  EXPECT_EQ(walk(a.get()).size(), 4u);
}

// A filter of the records whose PRICE is above a bound, standing in for the SQL layer's parser.
class PriceAbove : public TZDBCursorExpression {
 public:
  PriceAbove(TZDBCursor* c, double bound) : cursor_(c), bound_(bound) {}
  // The PRICE value is read from the record handed in, not from the cursor's buffer. A NULL price
  // never matches, and the comparison is strictly greater.
  bool Evaluate(TZDBBaseCursor*, const uint8_t* record) override {
    TZDBVariant v;
    cursor_->GetFieldValue(v, kPrice, true, record);
    return !v.IsNull() && v.AsDouble() > bound_;
  }

 private:
  TZDBCursor* cursor_;
  double bound_;
};

TEST_P(LocalCursorTest, FiltersAndSearchesUseTheRegisteredParsers) {
  auto c = Open();
  for (double p : {5.0, 15.0, 25.0})
    ASSERT_EQ(Insert(c.get(), {"P" + std::to_string(int(p)), p, ""}), 0);
  // The parsers are process-wide, so the test saves them and puts them back at the end for the
  // other tests.
  const TZDBLocalCursorParsers saved = GetLocalCursorParsers();
  // With no parsers installed, filters raise 20622 and condition searches raise 20623.
  SetLocalCursorParsers({});
  EXPECT_EQ(CodeOf([&] { c->ActivateFilters("PRICE > 10", false, false); }), 20622);
  TZDBVariant v;
  v.SetAsDouble(10);
  EXPECT_EQ(CodeOf([&] { c->IsAnyRecordMatchCondition("PRICE", 3, v); }), 20623);
  // Locate compares the named fields itself without a parser.
  TZDBVariant name;
  name.SetAsAnsiString("p15");
  // "p15" finds "P15", so with these arguments Locate ignores letter case, and it compares the
  // values itself.
  EXPECT_TRUE(c->Locate("NAME", {&name}, true, false));
  EXPECT_EQ(ReadRow(c.get()).price, 15);

  TZDBLocalCursorParsers parsers;
  // ParseFilter ignores the filter text and always uses 10 as the bound. ParseCondition ignores
  // the field name and operator 3, and it uses the given value as the bound.
  parsers.ParseFilter = [](TZDBCursor* cursor, std::string_view, bool,
                           bool) -> std::unique_ptr<TZDBCursorExpression> {
    return std::make_unique<PriceAbove>(cursor, 10);
  };
  parsers.ParseCondition = [](TZDBCursor* cursor, std::string_view, int32_t,
                              const TZDBVariant& value) -> std::unique_ptr<TZDBCursorExpression> {
    return std::make_unique<PriceAbove>(cursor, value.AsDouble());
  };
  SetLocalCursorParsers(parsers);
  c->ActivateFilters("PRICE > 10", false, false);
  // Of the prices 5, 15 and 25, only 15 and 25 are above 10, which makes 2.
  EXPECT_EQ(c->GetRecordCount(), 2);
  c->DeactivateFilters();
  EXPECT_EQ(c->GetRecordCount(), 3);
  v.SetAsDouble(20);
  // With a bound of 20, only the record priced 25 matches, and the cursor is left on it. A bound
  // of 30 matches nothing.
  EXPECT_TRUE(c->IsAnyRecordMatchCondition("PRICE", 3, v));
  EXPECT_EQ(ReadRow(c.get()).price, 25);
  v.SetAsDouble(30);
  EXPECT_FALSE(c->IsAnyRecordMatchCondition("PRICE", 3, v));
  SetLocalCursorParsers(saved);
}

TEST_P(LocalCursorTest, CopyFieldValueCopiesValuesAndBlobsBetweenCursors) {
  auto src = Open();
  ASSERT_EQ(Insert(src.get(), {"Origine", 7.5, Text(5000, 3)}), 0);
  ASSERT_TRUE(src->First());
  auto dest = Open();
  dest->InternalInitRecord(dest->CurrentRecordBuffer(), true);
  // Name, price and the 5000-byte BLOB are copied into dest's new buffer. The posted copy then
  // equals the source row.
  for (int32_t f : {kName, kPrice, kDoc}) src->CopyFieldValue(f, false, f, dest.get());
  // A source field number 9 raises 10501. The same number as the destination raises 10502.
  EXPECT_EQ(CodeOf([&] { src->CopyFieldValue(9, false, 0, dest.get()); }), 10501);
  EXPECT_EQ(CodeOf([&] { src->CopyFieldValue(0, false, 9, dest.get()); }), 10502);
  dest->InternalPost(true);
  ASSERT_EQ(dest->ErrorCode(), 0) << dest->ErrorMessage();
  const std::vector<Row> all = ReadAll(dest.get());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], all[1]);
}

TEST_P(LocalCursorTest, ExclusiveAndReadOnlyOpens) {
  if (GetParam() == Storage::File) {
    // Only File storage is checked here. While a holds the table exclusively, another cursor's
    // open fails with 20626 and leaves that cursor closed.
    auto a = Open(/*exclusive=*/true);
    auto b = NewCursor(session_.get(), table_);
    EXPECT_EQ(CodeOf([&] { b->OpenTableByFieldDefs(); }), 20626);
    EXPECT_FALSE(b->IsOpen());
    a->CloseTable();
    b->OpenTableByFieldDefs();
    auto x = NewCursor(session_.get(), table_);
    // While b has the table open, an exclusive open fails with 20242, and so does EmptyTable,
    // which needs the table to itself.
    x->FExclusive = true;
    EXPECT_EQ(CodeOf([&] { x->OpenTableByFieldDefs(); }), 20242);
    // Table-level changes need the table to themselves.
    EXPECT_EQ(CodeOf([&] { x->EmptyTable(); }), 20242);
    b->CloseTable();

    // A session that opens the file read-only reads and cannot write.
    session_->SetConnected(false);
    auto reader = NewSession(Storage::File, dir_.Path("ledger.zdb"), false, "Lettore");
    reader->SetReadOnly(true);
    reader->SetConnected(true);
    EXPECT_TRUE(reader->ReadOnly());
    auto rc = NewCursor(reader.get(), table_);
    rc->OpenTableByFieldDefs();
    rc->InternalInitRecord(rc->CurrentRecordBuffer(), true);
    SetValues(rc.get(), "Mai", 1);
    // A post through a read-only session raises 20561. A read-only cursor in a writable session
    // raises 20625 instead.
    EXPECT_EQ(CodeOf([&] { rc->InternalPost(true); }), 20561);
    EXPECT_EQ(rc->GetRecordCount(), 0);
    // The cursor is released before its session.
    rc.reset();
    reader.reset();
    // A session that opens the file exclusively keeps every other connection out.
    auto owner = NewSession(Storage::File, dir_.Path("ledger.zdb"), false, "Solo");
    owner->SetExclusive(true);
    owner->SetConnected(true);
    auto other = NewSession(Storage::File, dir_.Path("ledger.zdb"), false, "Altro");
    EXPECT_NE(CodeOf([&] { other->SetConnected(true); }), 0);
    EXPECT_FALSE(other->Connected());
    // Releasing the exclusive owner must come before the fixture's session can connect again.
    owner.reset();
    session_->SetConnected(true);
  }
  // This part runs for every storage kind.
  auto r = Open(false, /*read_only=*/true);
  r->InternalInitRecord(r->CurrentRecordBuffer(), true);
  SetValues(r.get(), "Mai", 1);
  EXPECT_EQ(CodeOf([&] { r->InternalPost(true); }), 20625);
  EXPECT_EQ(r->GetRecordCount(), 0);
}

TEST_P(LocalCursorTest, BatchUpdatesApplyOrCancelTheirChangesTogether) {
  auto c = Open();
  ASSERT_EQ(Insert(c.get(), {"Prima", 1, ""}), 0);
  c->BeginBatchUpdate();
  EXPECT_TRUE(c->FBatchUpdate);
  ASSERT_EQ(Insert(c.get(), {"Lotto 1", 2, "uno"}), 0);
  ASSERT_EQ(Insert(c.get(), {"Lotto 2", 3, ""}), 0);
  c->EndBatchUpdate();
  EXPECT_FALSE(c->FBatchUpdate);
  // A batch is cancelled only on File storage. The cancelled insert is gone, with three records
  // left.
  if (GetParam() == Storage::File) {
    c->BeginBatchUpdate();
    ASSERT_EQ(Insert(c.get(), {"Annullato", 4, "via"}), 0);
    c->CancelBatchUpdate();
    EXPECT_EQ(c->GetRecordCount(), 3);
    ASSERT_EQ(Insert(c.get(), {"Dopo", 5, ""}), 0);
  }
  // Closing and reopening checks that the batches that ended were kept.
  c->CloseTable();
  c->OpenTableByFieldDefs();
  std::vector<std::string> names;
  for (const Row& r : ReadAll(c.get())) names.push_back(r.name);
  std::vector<std::string> expected = {"Prima", "Lotto 1", "Lotto 2"};
  if (GetParam() == Storage::File) expected.push_back("Dopo");
  EXPECT_EQ(names, expected);
  // Inside a transaction there is no batch of its own.
  session_->StartTransaction();
  c->BeginBatchUpdate();
  EXPECT_FALSE(c->FBatchUpdate);
  session_->Commit(false);
}

// Work tables of statements and design-time tables are in-memory or temporary.
class LocalWorkTableTest : public LocalCursorTest {};

TEST_P(LocalWorkTableTest, WorkTablesOpenByObjectAndDesignTablesLiveWithTheirCursor) {
  auto c = Open();
  ASSERT_EQ(Insert(c.get(), {"Uno", 1, ""}), 0);
  // The work cursor is opened on another cursor's table data, not by name. It still takes the
  // table's name and sees its one record.
  auto work = std::make_unique<TZDBLocalCursor>(session_.get());
  work->OpenTable(c->TableData());
  EXPECT_EQ(work->FTableName, table_);
  EXPECT_EQ(work->GetRecordCount(), 1);
  work->CloseTable();

  auto defs = OrdersDefs();
  auto design = NewCursor(session_.get(), table_ + "_DESIGN");
  // In design mode the open creates the table from the given definitions. Closing the cursor
  // removes the table.
  design->FIsDesignMode = true;
  design->OpenTableByFieldDefs(&defs->Fields, &defs->Indexes, &defs->Constraints);
  EXPECT_TRUE(session_->TableExists(table_ + "_DESIGN"));
  ASSERT_EQ(Insert(design.get(), {"Bozza", 1, ""}), 0);
  design->CloseTable();
  EXPECT_FALSE(session_->TableExists(table_ + "_DESIGN"));
}

INSTANTIATE_TEST_SUITE_P(Storages, LocalCursorTest,
                         ::testing::Values(Storage::File, Storage::Memory, Storage::Temp),
                         [](const auto& info) { return StorageName(info.param); });
// Work tables are tried only with Memory and Temp storage. The fixture's SetUp and TearDown are
// inherited unchanged.
INSTANTIATE_TEST_SUITE_P(Storages, LocalWorkTableTest,
                         ::testing::Values(Storage::Memory, Storage::Temp),
                         [](const auto& info) { return StorageName(info.param); });

}  // namespace
}  // namespace veltra::local_test
