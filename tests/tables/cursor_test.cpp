// The cursor: record buffer layout, field access with conversions, projection, navigation,
// ranges, key searches, Locate and the restricted search's choices.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/tables/cursor_test_util.h"

namespace veltra::test_support {
namespace {

// The record buffer holds the field values, then a 6-byte bookmark, then one flag byte, then any
// calculated fields.
TEST(Cursor, RecordBufferHoldsTheRecordThenBookmarkAndFlag) {
  CursorFixture f;
  f.Create({});
  TZDBCursor* c = f.cursor;
  // The memory size of the field values; everything else is laid out after it.
  const int32_t record = f.table->FieldManager()->FieldDefs().GetMemoryRecordBufferSize();
  EXPECT_EQ(c->BookmarkOffset(), record);
  // The key buffer covers the values and the bookmark, but not the flag byte.
  EXPECT_EQ(c->KeyBufferSize(), record + 6);
  // The calculated fields start right after the flag byte. With none, the buffer ends there.
  EXPECT_EQ(c->CalculatedFieldsOffset(), record + 7);
  EXPECT_EQ(c->FRecordBufferSize, record + 7);
  const TZDBPageItemID id = f.Insert(1, 10, 0, "x");
  ASSERT_TRUE(c->First());
  EXPECT_EQ(c->GetBookmark(c->CurrentRecordBuffer()), id);
  ZDBMemPtr buf = c->AllocateRecordBuffer();
  // Page number 0x01020304 and item 0x0506 are stored little-endian, giving bytes 4,3,2,1 then
  // 6,5, and the seventh byte holds the flag.
  c->SetBookmark(Bytes(buf), TZDBPageItemID{0x01020304, 0x0506}, kBookmarkFlagInserted);
  const uint8_t expected[7] = {4, 3, 2, 1, 6, 5, 3};
  EXPECT_EQ(std::memcmp(Bytes(buf) + c->BookmarkOffset(), expected, 7), 0);
  // Calculated fields only extend the end of the buffer, so the bookmark's offset and the current
  // record's bookmark are unchanged.
  c->SetCalculatedFieldsSize(12);
  EXPECT_EQ(c->FRecordBufferSize, record + 7 + 12);
  EXPECT_EQ(c->GetBookmark(c->CurrentRecordBuffer()), id);
}

TEST(Cursor, FieldDataConvertsForTheDatasetAndEmptyStringIsNull) {
  CursorFixture f;
  TZDBFieldDefs fields;
  AddField(fields, "I8", aftShortint);
  AddField(fields, "U32", aftCardinal);
  AddField(fields, "F", aftSingle);
  AddField(fields, "X", aftExtended);
  AddField(fields, "S", aftString, 10);
  AddField(fields, "W", aftWideString, 10);
  // The table is made through a probe cursor so it can take a custom field list with no indexes or
  // constraints.
  TTestCursor probe;
  probe.FTableName = "T";
  f.table = f.db.FindOrCreateTableData(&probe);
  TZDBIndexDefs no_indexes;
  TZDBConstraintDefs no_constraints;
  f.table->CreateTable(&probe, fields, no_indexes, no_constraints);
  TZDBCursor* c = f.Open();
  uint8_t* rec = c->CurrentRecordBuffer();
  // Prepares the current record buffer before the fields are written into it.
  c->InternalInitKeyBuffer(rec);

  // Values pass in their dataset types: 16-bit for the shortint, 64-bit for the cardinal, double
  // for single and extended. 4000000000 is above the int32 range but fits in 32 unsigned bits.
  const int16_t i8 = -100;
  c->SetFieldData(0, &i8);
  const int64_t u32 = 4000000000LL;
  c->SetFieldData(1, &u32);
  const double fl = 1.5, ext = -2.25;
  c->SetFieldData(2, &fl);
  c->SetFieldData(3, &ext);
  c->SetFieldData(4, "abc");
  const char16_t wide[] = u"wz";
  c->SetFieldData(5, wide);

  int16_t i8_out = 0;
  int64_t u32_out = 0;
  double d = 0;
  ASSERT_TRUE(c->GetFieldData(0, &i8_out));
  EXPECT_EQ(i8_out, -100);
  // Stored as a single signed byte at the field's offset.
  EXPECT_EQ(int8_t(rec[c->FieldDefs().GetFieldDef(0)->MemoryOffset()]), -100);
  ASSERT_TRUE(c->GetFieldData(1, &u32_out));
  EXPECT_EQ(u32_out, 4000000000LL);
  ASSERT_TRUE(c->GetFieldData(2, &d));
  EXPECT_EQ(d, 1.5);
  ASSERT_TRUE(c->GetFieldData(3, &d));
  EXPECT_EQ(d, -2.25);
  char s[11] = {};
  ASSERT_TRUE(c->GetFieldData(4, s));
  EXPECT_STREQ(s, "abc");
  TZDBVariant v;
  c->GetFieldValue(v, 5, false);
  EXPECT_EQ(v.AsWideString(), u"wz");

  // An empty string stores NULL, so the read reports no data; the same holds for the wide string
  // and for a null pointer.
  c->SetFieldData(4, "");
  EXPECT_FALSE(c->GetFieldData(4, s));
  c->SetFieldData(5, u"");
  EXPECT_FALSE(c->GetFieldData(5, nullptr));
  c->SetFieldData(0, nullptr);
  EXPECT_FALSE(c->GetFieldData(0, &i8_out));
  c->GetFieldValue(v, 0, true);
  EXPECT_TRUE(v.IsNull());

  // Garbage after the terminator and in NULL strings is cleared.
  const int32_t off = c->FieldDefs().GetFieldDef(4)->MemoryOffset();
  // The 10-character field takes 11 bytes. The test fills them with 'z', writes "ab" with its
  // terminator and clears the NULL flag, so bytes 3..10 hold leftovers.
  std::memset(rec + off, 'z', 11);
  std::memcpy(rec + off, "ab", 3);
  SetNullFlag(rec, 4, false);
  c->ClearStringFieldsGarbage(rec);
  for (int i = 3; i < 11; ++i) EXPECT_EQ(rec[off + i], 0) << i;

  // Where the unconverted values lie (fields read them there); none for converted ones.
  for (int32_t no = 0; no < 6; ++no) {
    SCOPED_TRACE(no);
    int32_t offset = -1, size = 0, null_field = -1;
    // Only the two string fields are read where they lie; the four converted numeric fields return
    // false.
    const bool direct = c->DirectFieldLayout(no, offset, size, null_field);
    EXPECT_EQ(direct, no >= 4);
    if (!direct) continue;
    EXPECT_EQ(offset, c->FieldDefs().GetFieldDef(no)->MemoryOffset());
    EXPECT_EQ(size, c->FieldDefs().GetFieldDef(no)->MemoryDataSize());
    // Each field's NULL flag is its own field number.
    EXPECT_EQ(null_field, no);
  }
  int32_t offset = 0, size = 0, null_field = 0;
  // A field number past the end returns false instead of throwing.
  EXPECT_FALSE(c->DirectFieldLayout(6, offset, size, null_field));

  // Each wrong field number, read or written, raw or as a variant, raises its own native error.
  EXPECT_EQ(CodeOf([&] { c->GetFieldData(6, nullptr); }), 10005);
  EXPECT_EQ(CodeOf([&] { c->SetFieldData(-1, nullptr); }), 10006);
  EXPECT_EQ(CodeOf([&] { c->GetFieldValue(v, 9, true); }), 20191);
  EXPECT_EQ(CodeOf([&] { c->GetFieldValue(v, 9, false); }), 10317);
  EXPECT_EQ(CodeOf([&] { c->SetFieldValue(v, 9, true); }), 20192);
  EXPECT_EQ(CodeOf([&] { c->SetFieldValue(v, 9, false); }), 20193);
}

TEST(Cursor, ProjectionAliasesAndRenames) {
  CursorFixture f;
  f.Create({});
  TZDBCursor* c = f.cursor;
  f.Insert(1, 10, 20, "s");
  // The second X alias collides with the first and becomes X_1, and an empty alias keeps the
  // field's name.
  c->ApplyProjection({"B", "A", "S"}, {"X", "X", ""});
  ASSERT_EQ(c->VisibleFieldDefs().Count(), 3);
  EXPECT_EQ(c->VisibleFieldDefs().GetFieldDef(0)->Name(), "X");
  EXPECT_EQ(c->VisibleFieldDefs().GetFieldDef(1)->Name(), "X_1");
  EXPECT_EQ(c->VisibleFieldDefs().GetFieldDef(2)->Name(), "S");
  ASSERT_TRUE(c->First());
  int32_t v = 0;
  // Field numbers follow the projection: 0 is B (20) and 1 is A (10).
  ASSERT_TRUE(c->GetFieldData(0, &v));
  EXPECT_EQ(v, 20);
  ASSERT_TRUE(c->GetFieldData(1, &v));
  EXPECT_EQ(v, 10);

  // Aliases that don't match the field count, an empty field list and an unknown field each fail
  // with a distinct code.
  EXPECT_EQ(CodeOf([&] { c->ApplyProjection({"A"}, {}); }), 10321);
  EXPECT_EQ(CodeOf([&] { c->ApplyProjection({}, {}); }), 10322);
  EXPECT_EQ(CodeOf([&] { c->ApplyProjection({"Q"}, {""}); }), 10323);
  EXPECT_EQ(CodeOf([&] { c->RenameField("Q", "R"); }), 30345);
  // A new name that differs only in case from the existing field B is refused.
  EXPECT_EQ(CodeOf([&] { c->RenameField("A", "b"); }), 30346);
  c->RenameField("A", "AA");
  // ID is field 0, so the renamed A stays at 1.
  EXPECT_EQ(c->FieldDefs().GetDefNumberByName("AA"), 1);
}

TEST(Cursor, NavigatesBothWaysWithAndWithoutIndexAndBookmarks) {
  CursorFixture f;
  // The index orders A descending, so index order is 9, 5, 3, 1.
  f.Create({{"IA", {"A DESC"}}});
  const int32_t values[] = {5, 3, 9, 1};
  std::vector<TZDBPageItemID> ids;
  for (int32_t i = 0; i < 4; ++i) ids.push_back(f.Insert(i, values[i], 0, ""));
  TZDBCursor* c = f.cursor;
  auto walk = [&](bool forward) {
    std::vector<int32_t> seen;
    for (bool ok = forward ? c->First() : c->Last(); ok; ok = forward ? c->Next() : c->Prior())
      seen.push_back(f.Int(c, "A"));
    return seen;
  };
  // Without an index, records come in insertion order.
  EXPECT_EQ(walk(true), (std::vector<int32_t>{5, 3, 9, 1}));
  EXPECT_EQ(walk(false), (std::vector<int32_t>{1, 9, 3, 5}));
  // The index name is matched regardless of case.
  c->SetIndexName("ia");
  EXPECT_EQ(c->FIndexID, f.IndexID("IA"));
  EXPECT_EQ(walk(true), (std::vector<int32_t>{9, 5, 3, 1}));
  EXPECT_EQ(walk(false), (std::vector<int32_t>{1, 3, 5, 9}));
  // After a backward walk, the cursor sits at the start.
  EXPECT_TRUE(c->LastPosition == false && c->FirstPosition);
  ASSERT_TRUE(c->GotoBookmark(ids[1]));
  EXPECT_EQ(f.Int(c, "A"), 3);
  // Value 3 is third in the order 9, 5, 3, 1.
  EXPECT_EQ(c->GetRecNo(), 3);
  f.Delete(ids[2]);
  // The bookmark of a deleted record fails, and the cursor stays where it was.
  EXPECT_FALSE(c->GotoBookmark(ids[2]));
  EXPECT_EQ(c->CurrentRecordID, ids[1]);
  // A record number past the end lands on the last record, A = 1. With 9 deleted, that is record
  // number 3.
  c->SetRecNo(100);
  EXPECT_EQ(f.Int(c, "A"), 1);
  EXPECT_EQ(c->GetRecNo(), 3);
}

TEST(Cursor, RangeWithExclusiveStartAndInclusiveEnd) {
  CursorFixture f;
  f.Create({{"IA", {"A"}}});
  for (int32_t a = 0; a < 15; ++a) f.Insert(a, a, 0, "");
  TZDBCursor* c = f.cursor;
  c->SetIndexName("IA");
  ZDBMemPtr lo = CursorFixture::Key(c, {{"A", 5}});
  ZDBMemPtr hi = CursorFixture::Key(c, {{"A", 9}});
  // Exclusive start and inclusive end give (5, 9], that is 6 through 9.
  c->ApplyRange(Bytes(lo), Bytes(hi), 1, 1, true, false);
  std::vector<int32_t> seen;
  for (bool ok = c->First(); ok; ok = c->Next()) seen.push_back(f.Int(c, "A"));
  EXPECT_EQ(seen, (std::vector<int32_t>{6, 7, 8, 9}));
  EXPECT_EQ(c->GetRecordCount(), 4);
  EXPECT_EQ(f.cursor->LastSearchStats().ScanIndexID, f.IndexID("IA"));
  // Record numbers count within the range: 2 is A = 7.
  c->SetRecNo(2);
  EXPECT_EQ(f.Int(c, "A"), 7);
  EXPECT_TRUE(c->IsRecordInView(c->CurrentRecordBuffer(), c->CurrentRecordID));
  c->ResetRange();
  EXPECT_EQ(c->GetRecordCount(), 15);
}

TEST(Cursor, DistinctOverTheFirstColumnShowsTheFirstOfEachGroup) {
  CursorFixture f;
  f.Create({{"IAB", {"A", "B"}}});
  // A 1..3, B descending in insertion order: the first in index order has the lowest B.
  for (int32_t b = 5; b >= 1; --b)
    for (int32_t a = 1; a <= 3; ++a) f.Insert(a * 10 + b, a, b, "");
  TZDBCursor* c = f.cursor;
  c->SetIndexName("IAB");
  // B > 1 hides B = 1, so each group's first visible record has B = 2.
  c->ActivateFilters(std::make_unique<TTestFilter>(std::vector<TCompare>{{"B", scGreater, 1}}));
  c->ApplyDistinct(1);
  std::vector<std::pair<int32_t, int32_t>> seen;
  for (bool ok = c->First(); ok; ok = c->Next()) seen.push_back({f.Int(c, "A"), f.Int(c, "B")});
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {2, 2}, {3, 2}}));
  // Locate on the distinct view finds only a group's first record.
  TZDBVariant a2, b3;
  a2.SetAsInteger(2);
  b3.SetAsInteger(3);
  // (2, 3) is in group A = 2 but is not its first visible record, (2, 2).
  EXPECT_FALSE(c->Locate({"A", "B"}, {&a2, &b3}, false, false));
  TZDBVariant b2;
  b2.SetAsInteger(2);
  EXPECT_TRUE(c->Locate({"A", "B"}, {&a2, &b2}, false, false));
}

TEST(Cursor, FilterUsesTheIndexRangeOnlyWhereThereIsOne) {
  for (bool with_index : {true, false}) {
    CursorFixture f;
    f.Create(with_index ? std::vector<CursorFixture::IndexSpec>{{"IP", {"A"}}}
                        : std::vector<CursorFixture::IndexSpec>{});
    // A = i % 20, so A > 17 matches 10 records each for 18 and 19.
    for (int32_t i = 0; i < 200; ++i) f.Insert(i, i % 20, 0, "");
    TZDBCursor* c = f.cursor;
    auto* filter = new TTestFilter({{"A", scGreater, 17}});
    // The raw pointer is kept to read the filter's counters while the cursor owns it.
    c->ActivateFilters(std::unique_ptr<TZDBCursorExpression>(filter));
    EXPECT_EQ(c->GetRecordCount(), 20);
    const TZDBSearchStats& stats = c->LastSearchStats();
    if (with_index) {
      EXPECT_EQ(stats.ScanIndexID, f.IndexID("IP"));
      // With an index, the condition becomes a range scan that reads only the 20 matches. Without
      // one, all 200 records are tested.
      EXPECT_EQ(stats.RecordsTested, 20);
      // The scan guaranteed the comparison, so the expression was not asked.
      EXPECT_EQ(filter->Evaluations, 0);
    } else {
      EXPECT_EQ(stats.ScanIndexID, -1);
      EXPECT_EQ(stats.RecordsTested, 200);
    }
    // After the count, no conditions remain taken out of the filter.
    EXPECT_EQ(filter->ExtractedCount(), 0);
  }
}

TEST(Cursor, ContradictoryConditionsFindNothingWithoutReadingRecords) {
  CursorFixture f;
  f.Create({{"IA", {"A"}}});
  for (int32_t i = 0; i < 30; ++i) f.Insert(i, i, 0, "");
  TZDBCursor* c = f.cursor;
  c->ActivateFilters(std::make_unique<TTestFilter>(
      std::vector<TCompare>{{"A", scGreater, 10}, {"A", scLowerEqual, 10}}));
  EXPECT_FALSE(c->First());
  // The merge's contradiction settles the search before any record is read.
  EXPECT_TRUE(c->LastSearchStats().Contradiction);
  EXPECT_EQ(c->LastSearchStats().RecordsTested, 0);
  EXPECT_EQ(c->GetRecordCount(), 0);
}

// A failed scan gives the conditions it took out of the filter back to it.
TEST(Cursor, FailedScanReturnsExtractedConditionsToTheFilter) {
  CursorFixture f;
  f.Create({{"IA", {"A"}}});
  for (int32_t i = 0; i < 50; ++i) f.Insert(i, i, 0, "");
  TZDBCursor* c = f.cursor;
  auto* filter = new TTestFilter({{"A", scGreaterEqual, 40}});
  c->ActivateFilters(std::unique_ptr<TZDBCursorExpression>(filter));
  int calls = 0;
  // The third call throws in the middle of the count's scan.
  c->FilterRecord = [&](const uint8_t*) {
    if (++calls == 3) throw std::runtime_error("callback failed");
    return true;
  };
  EXPECT_THROW(c->GetRecordCount(), std::runtime_error);
  EXPECT_EQ(filter->ExtractedCount(), 0);
  c->FilterRecord = nullptr;
  c->DisableRecordBitmap();
  // The filter still holds its comparison: a record outside it is rejected when evaluated.
  ZDBMemPtr rec = CursorFixture::Key(c, {{"A", 5}});
  EXPECT_FALSE(filter->Evaluate(c, Bytes(rec)));
  // A 40 to 49: ten records.
  EXPECT_EQ(c->GetRecordCount(), 10);
}

TEST(Cursor, LocateWithCaseAndPartialKeysAndNotFoundKeepsPosition) {
  CursorFixture f;
  // The index on S ignores case.
  f.Create({{"IS", {"S NO_CASE"}}});
  const char* names[] = {"Rossi", "bianchi", "Verdi", "BIANCO", "neri"};
  for (int32_t i = 0; i < 5; ++i) f.Insert(i, i, 0, names[i]);
  TZDBCursor* c = f.cursor;
  auto locate = [&](const std::string& s, bool ci, bool partial) {
    TZDBVariant v;
    v.SetAsAnsiString(s);
    return c->Locate({"S"}, {&v}, ci, partial);
  };
  ASSERT_TRUE(c->First());
  // In physical order, the second record is "bianchi", ID 1.
  ASSERT_TRUE(c->Next());  // on "bianchi"
  // Case-sensitive "verdi" matches nothing, and the cursor stays on ID 1.
  EXPECT_FALSE(locate("verdi", false, false));
  EXPECT_EQ(f.Int(c, "ID"), 1);
  EXPECT_TRUE(locate("verdi", true, false));
  EXPECT_EQ(f.Int(c, "ID"), 2);
  EXPECT_EQ(c->LastSearchStats().ScanIndexID, f.IndexID("IS"));
  // "bianc" matches "bianchi" and "BIANCO" without regard to case.
  EXPECT_TRUE(locate("bianc", true, true));
  EXPECT_EQ(f.Int(c, "ID"), 1);  // first in physical order
  EXPECT_TRUE(locate("BIANCO", false, false));
  EXPECT_EQ(f.Int(c, "ID"), 3);
  EXPECT_EQ(c->LastSearchStats().ScanIndexID, -1);  // case-sensitive: the index cannot serve
  EXPECT_FALSE(locate("bianx", true, true));
  EXPECT_EQ(f.Int(c, "ID"), 3);
  // Locate with no arguments raises an error.
  EXPECT_EQ(CodeOf([&] { c->Locate(nullptr); }), 10272);
}

TEST(Cursor, KeySearchesOnAMultiColumnIndex) {
  CursorFixture f;
  // IU is a unique index on ID.
  f.Create({{"IAB", {"A", "B"}}, {"IU", {"ID"}, true}});
  // IDs are a*10 + b, with B inserted in descending order.
  for (int32_t a = 1; a <= 4; ++a)
    for (int32_t b = 4; b >= 1; --b) f.Insert(a * 10 + b, a, b, "");
  TZDBCursor* c = f.cursor;
  // Key searches need an index set first.
  EXPECT_EQ(CodeOf([&] { c->FindKey(scEqual); }), 20258);
  c->SetIndexName("IAB");
  // Copies a key built for (a, b) into the cursor's key buffer and compares only the first `count`
  // columns.
  auto set_key = [&](int32_t a, int32_t b, int32_t count) {
    ZDBMemPtr key = CursorFixture::Key(c, {{"A", a}, {"B", b}});
    std::memcpy(c->KeyBuffer(), Bytes(key), static_cast<size_t>(c->KeyBufferSize()));
    c->SetKeyFieldCount(count);
  };
  auto found = [&](TZDBSearchCondition op) {
    if (!c->FindKey(op)) return -1;
    EXPECT_EQ(c->GetRecordBuffer(grmCurrent), grrOK);
    return f.Int(c, "ID");
  };
  set_key(3, 2, 2);
  EXPECT_EQ(found(scEqual), 32);
  EXPECT_EQ(found(scGreater), 33);
  EXPECT_EQ(found(scGreaterEqual), 32);
  // With one column, only A = 3 counts. In index order B ascends, so the first record with A = 3
  // is 31, and > skips the whole group to 41.
  set_key(3, 0, 1);
  EXPECT_EQ(found(scEqual), 31);  // the first of A = 3 in index order
  EXPECT_EQ(found(scGreater), 41);
  set_key(5, 0, 1);
  // No key is at or above A = 5.
  EXPECT_EQ(found(scGreaterEqual), -1);
  // Locate by two columns uses the two-column index; by the unique column the shortcut.
  TZDBVariant a, b;
  a.SetAsInteger(2);
  b.SetAsInteger(3);
  c->SetIndexName("");
  // The fields are given as B, A; ID 23 is the record with A = 2 and B = 3.
  ASSERT_TRUE(c->Locate({"B", "A"}, {&b, &a}, false, false));
  EXPECT_EQ(f.Int(c, "ID"), 23);
  TZDBVariant id;
  id.SetAsInteger(14);
  ASSERT_TRUE(c->Locate({"ID"}, {&id}, false, false));
  EXPECT_EQ(c->LastSearchStats().ScanIndexID, f.IndexID("IU"));
  // The unique index finds the one record, reading nothing else.
  EXPECT_EQ(c->LastSearchStats().RecordsTested, 1);
}

// A step through a restricted view searches from the current record: it reads only the
// records up to the next visible one, and builds no bitmap.
TEST(Cursor, StepsThroughAFilterReadOnlyWhatTheyNeed) {
  CursorFixture f(TStorage::Memory);
  f.Create({});
  // A = i % 10, so A = 3 matches IDs 3, 13, …, 993, 100 records.
  for (int32_t i = 0; i < 1000; ++i) f.Insert(i, i % 10, 0, "");
  TZDBCursor* c = f.cursor;
  c->ActivateFilters(std::make_unique<TTestFilter>(std::vector<TCompare>{{"A", scEqual, 3}}));
  ASSERT_TRUE(c->First());
  EXPECT_EQ(f.Int(c, "ID"), 3);
  // The first step reads IDs 0 to 3 and the next reads IDs 4 to 13: only up to the next visible
  // record.
  EXPECT_EQ(c->LastSearchStats().RecordsTested, 4);
  ASSERT_TRUE(c->Next());
  EXPECT_EQ(f.Int(c, "ID"), 13);
  EXPECT_EQ(c->LastSearchStats().RecordsTested, 10);
  EXPECT_FALSE(c->LastSearchStats().FromBitmap);
  ASSERT_TRUE(c->Last());
  EXPECT_EQ(f.Int(c, "ID"), 993);
  ASSERT_TRUE(c->Prior());
  EXPECT_EQ(f.Int(c, "ID"), 983);
  // The steps so far have built no active bitmap.
  EXPECT_TRUE(c->FRecordBitmap == nullptr || !c->FRecordBitmap->Active());
  // The record count builds the bitmap, and the steps after it walk it.
  EXPECT_EQ(c->GetRecordCount(), 100);
  // From 983, the step walks the bitmap to 973.
  ASSERT_TRUE(c->Prior());
  EXPECT_EQ(f.Int(c, "ID"), 973);
  EXPECT_TRUE(c->LastSearchStats().FromBitmap);
  // A change of the table outdates the bitmap: the next step searches again and sees it.
  f.Insert(1000, 3, 0, "");
  // The new ID 1000 has A = 3, so it becomes the last record, found by a search.
  ASSERT_TRUE(c->Last());
  EXPECT_EQ(f.Int(c, "ID"), 1000);
  EXPECT_FALSE(c->LastSearchStats().FromBitmap);
}

// Reading the current record again applies the view test, not the bitmap: a record whose
// values left the filter reads as an error.
TEST(Cursor, CurrentRecordOfARestrictedViewMustStillPassTheFilter) {
  CursorFixture f(TStorage::Memory);
  f.Create({});
  for (int32_t i = 0; i < 10; ++i) f.Insert(i, i, 0, "");
  TZDBCursor* c = f.cursor;
  bool hide_odd = false;
  // Once hide_odd is set, records with odd A fail the callback.
  c->FilterRecord = [&](const uint8_t* rec) {
    int32_t a;
    std::memcpy(&a, rec + c->FieldDefs().GetFieldDef(1)->MemoryOffset(), 4);
    return !hide_odd || a % 2 == 0;
  };
  ASSERT_TRUE(c->First());
  // The cursor now stands on A = 1.
  ASSERT_TRUE(c->Next());
  EXPECT_EQ(c->GetRecordBuffer(grmCurrent), grrOK);
  hide_odd = true;
  // Once the flag is set, the current record fails the view test and reads as an error.
  EXPECT_EQ(c->GetRecordBuffer(grmCurrent), grrError);
  ASSERT_TRUE(c->Next());
  // The step still goes on in order, to A = 2.
  EXPECT_EQ(f.Int(c, "A"), 2);
}

// A walk that keeps its place in the index between steps: a FilterRecord callback that
// changes the table while a step tests the records ahead must not leave the step going on
// from a place and leaf contents read before the change.
TEST(Cursor, KeptWalkSeesChangesAFilterCallbackMakes) {
  for (const TStorage kind : {TStorage::TestStore, TStorage::Memory}) {
    SCOPED_TRACE(StorageName(kind));
    CursorFixture f(kind);
    f.Create({{"IA", {"A"}}});
    std::vector<TZDBPageItemID> ids;
    for (int32_t a = 0; a < 200; ++a) ids.push_back(f.Insert(a, a, 0, ""));
    TZDBCursor* c = f.cursor;
    c->SetIndexName("IA");
    ZDBMemPtr lo = CursorFixture::Key(c, {{"A", 0}});
    ZDBMemPtr hi = CursorFixture::Key(c, {{"A", 199}});
    // A range over every key makes the walk go through the index.
    c->ApplyRange(Bytes(lo), Bytes(hi), 1, 1, false, false);
    const int32_t a_offset = c->FieldDefs().GetFieldDef(1)->MemoryOffset();
    bool changed = false;
    // Even A only; on meeting A = 51 the two records before it go (moving the entries after
    // them in the leaf) and a second A = 56 comes.
    c->FilterRecord = [&](const uint8_t* rec) {
      int32_t a;
      std::memcpy(&a, rec + a_offset, 4);
      if (a == 51 && !changed) {
        changed = true;
        // The records with A 49 and 47 were already passed (being odd they were hidden), so only
        // their leaf entries move.
        f.Delete(ids[49]);
        f.Delete(ids[47]);
        // The second A = 56 lands ahead of the walk, so it must be seen.
        f.Insert(1000, 56, 0, "");
      }
      return a % 2 == 0;
    };
    std::vector<int32_t> seen;
    for (bool ok = c->First(); ok; ok = c->Next()) seen.push_back(f.Int(c, "A"));
    std::vector<int32_t> expected;
    for (int32_t a = 0; a < 200; a += 2) {
      expected.push_back(a);
      // Every even A from 0 to 198, with 56 twice.
      if (a == 56) expected.push_back(a);
    }
    EXPECT_TRUE(changed);
    EXPECT_EQ(seen, expected);
  }
}

TEST(Cursor, DistinctByFieldNamesFindsOrMakesTheIndex) {
  for (const TStorage kind : {TStorage::Memory, TStorage::Temporary}) {
    SCOPED_TRACE(StorageName(kind));
    CursorFixture f(kind);
    f.Create({{"IA", {"A"}}});
    // A = i % 4 and B = i % 3, so the 40 records include all 12 (B, A) pairs.
    for (int32_t i = 0; i < 40; ++i) f.Insert(i, i % 4, i % 3, "");
    TZDBCursor* c = f.cursor;
    // An index on A exists: it serves.
    c->ApplyDistinct({"A"}, {""}, {""});
    EXPECT_EQ(c->IndexName(), "IA");
    // Four distinct A values.
    EXPECT_EQ(c->GetRecordCount(), 4);
    // None on (B, A): a temporary one is made for the session and ordered by it.
    c->ApplyDistinct({"B", "A"}, {"", ""}, {"", ""});
    EXPECT_NE(c->IndexName(), "IA");
    EXPECT_NE(c->FIndexID, -1);
    std::vector<std::pair<int32_t, int32_t>> seen;
    // The new index orders by B, then A, and shows one record for each pair.
    for (bool ok = c->First(); ok; ok = c->Next()) seen.push_back({f.Int(c, "B"), f.Int(c, "A")});
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (int32_t b = 0; b < 3; ++b)
      for (int32_t a = 0; a < 4; ++a) expected.push_back({b, a});
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(c->GetRecordCount(), 12);
    // 0 turns distinct off, and every record shows again.
    c->ApplyDistinct(0);
    EXPECT_EQ(c->GetRecordCount(), 40);
  }
}

// An SQL filter that refers to the parent query's cursor (a correlated condition).
class TParentFilter : public TZDBCursorExpression {
 public:
  // Keeps the cursor and the parent cursor the filter was given, for Evaluate.
  void Bind(TZDBBaseCursor* Cursor, TZDBBaseCursor* ParentCursor) override {
    Self = static_cast<TZDBCursor*>(Cursor);
    Parent = static_cast<TZDBCursor*>(ParentCursor);
  }
  // True only when field 1 (A) of the record under test equals field 1 of the parent's current
  // record; a NULL on either side never matches.
  bool Evaluate(TZDBBaseCursor*, const uint8_t* Record) override {
    TZDBVariant mine, theirs;
    // Passing Record reads the candidate record instead of the cursor's current buffer.
    Self->GetFieldValue(mine, 1, true, Record);
    Parent->GetFieldValue(theirs, 1, true);
    return !mine.IsNull() && !theirs.IsNull() && mine.AsInteger() == theirs.AsInteger();
  }
  TZDBCursor* Self = nullptr;
  TZDBCursor* Parent = nullptr;
};

TEST(Cursor, SQLFilterIsBoundToTheCursorAndTheParentQuerysCursor) {
  CursorFixture f(TStorage::Memory);
  f.Create({});
  // A = i % 3, so A = 2 holds for IDs 2, 5, 8 and 11.
  for (int32_t i = 0; i < 12; ++i) f.Insert(i, i % 3, 0, "");
  TZDBCursor* parent = f.Open();
  TZDBCursor* c = f.cursor;
  auto* filter = new TParentFilter();
  c->SetSQLFilter(std::unique_ptr<TZDBCursorExpression>(filter), parent);
  EXPECT_EQ(filter->Self, c);
  EXPECT_EQ(filter->Parent, parent);
  parent->SetRecNo(3);  // ID 2, A = 2
  std::vector<int32_t> seen;
  for (bool ok = c->First(); ok; ok = c->Next()) seen.push_back(f.Int(c, "ID"));
  EXPECT_EQ(seen, (std::vector<int32_t>{2, 5, 8, 11}));
  // With no SQL filter, every record shows again.
  c->SetSQLFilter(nullptr);
  EXPECT_EQ(c->GetRecordCount(), 12);
}

}  // namespace
}  // namespace veltra::test_support
