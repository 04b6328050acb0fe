/*
 * Checks a B-tree index on table T (integer I, text S, integer J). It covers key order by type,
 * NULLs, collation, direction and cut keys, and uniqueness probes. It also covers how updates,
 * deletes and other cursors' changes keep entries and navigation right, record numbers and their
 * caches, and searches, range collection, estimates and distinct. IndexFixture creates the table
 * with one index from column strings such as "S/4 DESC" and keeps the opened index for direct
 * calls. Rows go in through Row and are read back raw through Record, which moves no cursor.
 * Orders come from walking a cursor whose FIndexID names the index.
 */
#include "engine/tables/record_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/text/collation.h"
#include "tables/test_table.h"

namespace veltra {
namespace {

using namespace test_support;

// A value of a test row: NULL, an integer or a text.
struct Val {
  // kind starts as kNull, so a default Val, which is what N() returns, is NULL. Only the member
  // matching kind is read.
  enum Kind { kNull, kInt, kText } kind = kNull;
  int32_t i = 0;
  std::string s;
};
Val N() { return {}; }
Val I(int32_t v) { return {Val::kInt, v, {}}; }
Val S(std::string v) { return {Val::kText, 0, std::move(v)}; }

// Table T(I integer, S varchar(40), J integer) with one index.
class IndexFixture : public TableFixture {
 public:
  // Column strings go to AddIndexDef as written. 512-byte pages, instead of the default 1024, make
  // the same rows fill more pages, which the split tests rely on.
  explicit IndexFixture(const std::vector<std::string>& columns, bool unique = false,
                        uint16_t page_size = 1024)
      : TableFixture(page_size) {
    TZDBFieldDefs fields;
    AddField(fields, "I", aftInteger);
    AddField(fields, "S", aftString, 40);
    AddField(fields, "J", aftInteger);
    Create(fields);
    TZDBIndexDef def;
    AddIndexDef(def, "IX", columns, unique);
    table->AddIndex(def, cursor);
    index_id = def.ObjectID();
    // Opened once after AddIndex and kept for the direct index calls.
    index = static_cast<TZDBBTreeRecordIndex*>(table->IndexManager()->OpenIndex(index_id));
  }

  // Exactly one setter runs, chosen by kind.
  void Put(uint8_t* rec, const std::string& field, const Val& v) {
    if (v.kind == Val::kNull) SetNull(table, rec, field);
    if (v.kind == Val::kInt) SetInt(table, rec, field, v.i);
    if (v.kind == Val::kText) SetText(table, rec, field, v.s);
  }
  // J is NULL unless given. Returns the new record's ID.
  TZDBPageItemID Row(const Val& i, const Val& s, const Val& j = N()) {
    return Insert([&](uint8_t* rec) {
      Put(rec, "I", i);
      Put(rec, "S", s);
      Put(rec, "J", j);
    });
  }
  // The records in index order, walking with the cursor from the first position.
  std::vector<TZDBPageItemID> Order(TTestCursor* c = nullptr) {
    c = c ? c : cursor;
    c->FIndexID = index_id;
    c->FirstPosition = true;
    c->LastPosition = false;
    std::vector<TZDBPageItemID> out;
    while (table->GetRecordBuffer(c, grmNext) == grrOK) out.push_back(c->CurrentRecordID);
    return out;
  }
  // Walks back from the last position and reverses, so the result compares directly with Order().
  std::vector<TZDBPageItemID> ReverseOrder() {
    cursor->FIndexID = index_id;
    cursor->FirstPosition = false;
    cursor->LastPosition = true;
    std::vector<TZDBPageItemID> out;
    while (table->GetRecordBuffer(cursor, grmPrior) == grrOK)
      out.push_back(cursor->CurrentRecordID);
    std::reverse(out.begin(), out.end());
    return out;
  }
  // Reads through the record manager rather than a cursor, so no cursor position changes. A record
  // that cannot be read fails the test.
  std::vector<uint8_t> Record(const TZDBPageItemID& id) {
    std::vector<uint8_t> rec(static_cast<size_t>(table->RecordManager()->RecordBufferSize()));
    TZDBNavigationInfo nav;
    nav.RecordID = id;
    nav.RecordBuffer = rec.data();
    table->RecordManager()->GetRecordBuffer(0, nav);
    EXPECT_EQ(nav.GetRecordResult, grrOK);
    return rec;
  }
  bool CanInsert(const Val& i, const Val& s) {
    std::vector<uint8_t> rec(static_cast<size_t>(table->RecordManager()->RecordBufferSize()), 0);
    for (int f = 0; f < 3; ++f) SetNullFlag(rec.data(), f, true);
    Put(rec.data(), "I", i);
    Put(rec.data(), "S", s);
    return index->CanInsertRecord(0, rec.data());
  }

  int32_t index_id = -1;
  TZDBBTreeRecordIndex* index = nullptr;
};

struct OrderCase {
  const char* name;
  std::vector<std::string> columns;
  std::vector<std::pair<Val, Val>> rows;  // (I, S) in insertion order
  std::vector<int> expected;              // insertion numbers in index order
};

TEST(RecordIndexOrder, KeysOrderByTypeNullCaseAndDirection) {
  const std::string a30(30, 'a');
  // expected lists insertion numbers in index order. In the first case the two NULLs (rows 1 and
  // 3) come first in insertion order, then -5, 0 and 7 (rows 2, 4 and 0). In the cut-key case,
  // abc, abcd, abcda, abcdm and abcdz give 2, 4, 1, 3, 0.
  const std::vector<OrderCase> cases = {
      {"nulls first ascending",
       {"I"},
       {{I(7), N()}, {N(), N()}, {I(-5), N()}, {N(), N()}, {I(0), N()}},
       {1, 3, 2, 4, 0}},
      {"nulls last descending",
       {"I DESC"},
       {{I(7), N()}, {N(), N()}, {I(-5), N()}, {I(0), N()}},
       {0, 3, 2, 1}},
      // Case-sensitive collation puts lower case before upper case of the same letter.
      {"text case-sensitive",
       {"S"},
       {{N(), S("b")}, {N(), S("B")}, {N(), S("a")}, {N(), S("A")}, {N(), S("ab")}, {N(), N()}},
       {5, 2, 3, 4, 0, 1}},
      // Case-insensitive: equal keys keep record order.
      {"text case-insensitive",
       {"S NO_CASE"},
       {{N(), S("b")}, {N(), S("B")}, {N(), S("a")}, {N(), S("A")}, {N(), S("ab")}},
       {2, 3, 4, 0, 1}},
      {"accents follow the collation",
       {"S"},
       {{N(), S("\xe8")}, {N(), S("f")}, {N(), S("e")}},  // è sorts between e and f
       {2, 0, 1}},
      {"text descending",
       {"S DESC"},
       {{N(), S("a")}, {N(), N()}, {N(), S("c")}, {N(), S("b")}},
       {2, 3, 0, 1}},
      {"two parts, text then number descending",
       {"S", "I DESC"},
       {{I(1), S("x")}, {I(3), S("x")}, {I(2), S("a")}, {N(), S("x")}, {I(9), N()}},
       {4, 2, 1, 0, 3}},
      // Keys keep 4 bytes: ties of the prefix are ordered by the whole values.
      {"cut keys ordered by full value",
       {"S/4"},
       {{N(), S("abcdz")}, {N(), S("abcda")}, {N(), S("abc")}, {N(), S("abcdm")}, {N(), S("abcd")}},
       {2, 4, 1, 3, 0}},
      {"cut keys descending",
       {"S/4 DESC"},
       {{N(), S("abcdz")}, {N(), S("abcda")}, {N(), S("abcdm")}},
       {0, 2, 1}},
      {"numbers never cut", {"I/1"}, {{I(70000), N()}, {I(3), N()}, {I(-70000), N()}}, {2, 1, 0}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh table for each case, on 512-byte pages.
    IndexFixture f(c.columns, false, 512);
    std::vector<TZDBPageItemID> ids;
    for (const auto& [i, s] : c.rows) ids.push_back(f.Row(i, s));
    std::vector<TZDBPageItemID> expected;
    for (int n : c.expected) expected.push_back(ids[n]);
    EXPECT_EQ(f.Order(), expected);
    // The backward walk, once reversed, must be the same sequence.
    EXPECT_EQ(f.ReverseOrder(), expected);
    f.index->Tree()->CheckIntegrity(0);
  }
}

TEST(RecordIndexOrder, ManyCutKeysStayExactAcrossSplits) {
  // 300 values sharing a 10-character prefix, cut to that prefix: the tree order must be the
  // order of the whole values although every stored key is equal.
  IndexFixture f({"S/10"}, true, 512);
  // "prefix-000" is ten characters long, so every cut key is equal. The trailing "#i" keeps the
  // whole values distinct, which the unique index needs.
  std::vector<std::string> values;
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i)
    values.push_back("prefix-000" + std::to_string(rng() % 1000000) + "#" + std::to_string(i));
  for (const auto& v : values) f.Row(N(), S(v));
  std::vector<std::string> walked;
  for (const auto& id : f.Order()) walked.push_back(GetText(f.table, f.Record(id).data(), "S"));
  std::vector<std::string> sorted = values;
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    // The expected order comes from the collation comparison on whole values.
    return CollateCompare(a, b, false) < 0;
  });
  EXPECT_EQ(walked, sorted);
  // Ties between cut keys were settled by reading whole values.
  EXPECT_GT(f.index->KeyRef().FullKeyReads(), 0);
  f.index->Tree()->CheckIntegrity(0);
}

TEST(RecordIndexOrder, IntegerKeysOrderAndAreFoundAcrossSplits) {
  // One integer column: its keys compare as integers straight from the entries. Extremes,
  // negatives, duplicates and NULLs over many pages, both directions: the walk is the sorted
  // order and every record is found again at its own place.
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    IndexFixture f({descending ? "I DESC" : "I"}, false, 512);
    std::mt19937 rng(11);
    // Both integer extremes, the values around zero and two NULLs. Then come 600 values, about one
    // in twenty NULL and the rest in -1000..1000, so duplicates are frequent.
    std::vector<Val> values = {I(INT32_MIN), I(INT32_MAX), I(-1), I(0), I(1), N(), N()};
    for (int i = 0; i < 600; ++i)
      values.push_back(rng() % 20 == 0 ? N() : I(static_cast<int32_t>(rng() % 2001) - 1000));
    std::vector<TZDBPageItemID> ids;
    for (const Val& v : values) ids.push_back(f.Row(v, N()));
    // NULL sorts first ascending and last descending: as a value below every integer.
    auto rank = [](const Val& v) {
      // INT32_MIN - 1 in 64 bits lies below every 32-bit value, so sorting the ranks puts NULLs
      // first. Reversing for the descending index puts them last.
      return v.kind == Val::kNull ? int64_t{INT32_MIN} - 1 : int64_t{v.i};
    };
    std::vector<int64_t> expected;
    for (const Val& v : values) expected.push_back(rank(v));
    std::sort(expected.begin(), expected.end());
    if (descending) std::reverse(expected.begin(), expected.end());
    std::vector<int64_t> walked;
    for (const auto& id : f.Order()) {
      const std::vector<uint8_t> rec = f.Record(id);
      walked.push_back(IsNull(f.table, rec.data(), "I")
                           ? int64_t{INT32_MIN} - 1
                           : int64_t{GetInt(f.table, rec.data(), "I")});
    }
    EXPECT_EQ(walked, expected);
    int32_t levels = 0;
    // Each record must be found at its own place. The longest key path gives the number of levels.
    for (const auto& id : ids) {
      TZDBKeyPath pos;
      ASSERT_TRUE(f.index->GetIndexPosition(0, id, f.Record(id).data(), pos));
      levels = std::max(levels, pos.Count);
    }
    EXPECT_GE(levels, 2) << "the keys must span more than one page";
    f.index->Tree()->CheckIntegrity(0);
  }
}
TEST(RecordIndexOrder, WideTextCutAtAnOddSizeKeepsWholeCharacters) {
  TableFixture f(512);
  TZDBFieldDefs fields;
  AddField(fields, "W", aftWideString, 30);
  f.Create(fields);
  TZDBIndexDef def;
  AddIndexDef(def, "IX", {"W/7"});  // 7 bytes: three whole 16-bit characters are kept
  f.table->AddIndex(def, f.cursor);
  auto* index =
      static_cast<TZDBBTreeRecordIndex*>(f.table->IndexManager()->OpenIndex(def.ObjectID()));
  // 1 flag byte, 7 kept bytes and 2 added bytes, the cut-part layout also checked in
  // BuildingTheKeyReferenceChecksColumns.
  EXPECT_EQ(index->KeyRef().ShortKeySize(), 7 + 3);
  const std::vector<std::u16string> values = {u"abcz", u"abca",       u"ab",
                                              u"abc",  u"abcm\u00e8", u"abcm"};
  std::vector<TZDBPageItemID> ids;
  for (const auto& v : values)
    ids.push_back(f.Insert([&](uint8_t* r) {
      // (size + 1) * 2 bytes covers every 16-bit character and a terminator. W's NULL flag, field
      // 0, is then cleared.
      WriteFieldData(r, Field(f.table, "W"), v.c_str(), static_cast<int64_t>((v.size() + 1) * 2));
      SetNullFlag(r, 0, false);
    }));
  f.cursor->FIndexID = def.ObjectID();
  f.cursor->FirstPosition = true;
  std::vector<TZDBPageItemID> walk;
  while (f.table->GetRecordBuffer(f.cursor, grmNext) == grrOK)
    walk.push_back(f.cursor->CurrentRecordID);
  // Every value except "ab" starts with the three kept characters abc, so the whole values decide
  // their order. The result is ab, abc, abca, abcm, the longer abcm value, then abcz.
  EXPECT_EQ(walk, (std::vector<TZDBPageItemID>{ids[2], ids[3], ids[1], ids[5], ids[4], ids[0]}));
  // Keys of equal values are refused by a unique check on the whole value.
  TZDBIndexDef udef;
  AddIndexDef(udef, "UX", {"W/7"}, true);
  f.table->AddIndex(udef, f.cursor);
  auto* unique = f.table->IndexManager()->OpenIndex(udef.ObjectID());
  std::vector<uint8_t> rec(static_cast<size_t>(f.cursor->FRecordBufferSize), 0);
  const std::u16string dup = u"abcm";
  // 10 bytes hold four characters and a terminator. "abcm" is already stored and is refused.
  // "abcn" shares the three kept characters but is accepted.
  WriteFieldData(rec.data(), Field(f.table, "W"), dup.c_str(), 10);
  EXPECT_FALSE(unique->CanInsertRecord(0, rec.data()));
  const std::u16string fresh = u"abcn";
  WriteFieldData(rec.data(), Field(f.table, "W"), fresh.c_str(), 10);
  EXPECT_TRUE(unique->CanInsertRecord(0, rec.data()));
}

struct UniqueCase {
  const char* name;
  std::vector<std::string> columns;
  std::vector<std::pair<Val, Val>> existing;
  std::pair<Val, Val> candidate;
  bool accepted;
};

TEST(RecordIndexSearch, PlacesFoundFromTheLastPlaceAreTheDescentsPlaces) {
  // A place looked up from the place before (same leaf, the next leaf, or neither) must be
  // the very path a descent from the root gives: bitmaps number records by it.
  IndexFixture f({"I"}, false, 512);
  std::mt19937 rng(5);
  std::vector<TZDBPageItemID> ids;
  // 3000 rows over keys 0..999, about three per key.
  for (int i = 0; i < 3000; ++i) ids.push_back(f.Row(I(static_cast<int32_t>(rng() % 1000)), N()));
  // Two paths match when every level names the same page, entry number and entry count.
  auto same_path = [](const TZDBKeyPath& a, const TZDBKeyPath& b) {
    if (a.Count != b.Count) return false;
    for (int32_t l = 0; l < a.Count; ++l)
      if (a.Items[l].PageNo != b.Items[l].PageNo || a.Items[l].EntryNo != b.Items[l].EntryNo ||
          a.Items[l].EntryCount != b.Items[l].EntryCount)
        return false;
    return true;
  };
  // In index order (every hop to the next leaf), in record order and shuffled (jumps).
  std::vector<TZDBPageItemID> in_order = f.Order();
  std::vector<TZDBPageItemID> shuffled = ids;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  // near carries over from one record to the next, so each lookup starts from the previous
  // record's place. In index order that place is mostly on the same or the next leaf; the other
  // two orders jump.
  for (const auto* order : {&in_order, &ids, &shuffled}) {
    TZDBKeyPath near;
    int32_t levels = 0;
    for (const TZDBPageItemID& id : *order) {
      const std::vector<uint8_t> rec = f.Record(id);
      TZDBKeyPath descent;
      ASSERT_TRUE(f.index->GetIndexPosition(0, id, rec.data(), descent));
      ASSERT_TRUE(f.index->GetIndexPositionNear(0, id, rec.data(), near));
      ASSERT_TRUE(same_path(near, descent)) << "record " << id.PageNo << "/" << id.PageItemNo;
      levels = std::max(levels, descent.Count);
    }
    EXPECT_GE(levels, 3) << "the tree must have nodes between its root and its leaves";
  }
}

TEST(RecordIndexUnique, DuplicateKeysAreRefused) {
  const std::string p20(20, 'p');
  // Two NULL keys count as equal, but a NULL beside a value does not. Cut text keys are compared
  // on whole values, so both are accepted: values equal only in their first 20 bytes, and the
  // prefix alone beside a longer value.
  const std::vector<UniqueCase> cases = {
      {"distinct numbers", {"I"}, {{I(1), N()}, {I(2), N()}}, {I(3), N()}, true},
      {"equal numbers", {"I"}, {{I(1), N()}, {I(2), N()}}, {I(2), N()}, false},
      {"two NULLs are duplicates", {"I"}, {{N(), N()}}, {N(), N()}, false},
      {"NULL beside values", {"I"}, {{I(0), N()}}, {N(), N()}, true},
      {"case-insensitive abc/ABC", {"S NO_CASE"}, {{N(), S("abc")}}, {N(), S("ABC")}, false},
      {"case-sensitive abc/ABC", {"S"}, {{N(), S("abc")}}, {N(), S("ABC")}, true},
      {"cut prefixes, different tails",
       {"S/20"},
       {{N(), S(p20 + "0123456789")}},
       {N(), S(p20 + "0123456788")},
       true},
      {"cut prefixes, equal values",
       {"S/20"},
       {{N(), S(p20 + "0123456789")}},
       {N(), S(p20 + "0123456789")},
       false},
      {"cut prefix vs the prefix alone", {"S/20"}, {{N(), S(p20 + "x")}}, {N(), S(p20)}, true},
      {"two parts, one differs", {"I", "S"}, {{I(1), S("a")}}, {I(1), S("b")}, true},
      {"two parts, both equal", {"I", "S"}, {{I(1), S("a")}}, {I(1), S("a")}, false},
  };
  for (const UniqueCase& c : cases) {
    SCOPED_TRACE(c.name);
    IndexFixture f(c.columns, true);
    for (const auto& [i, s] : c.existing) f.Row(i, s);
    EXPECT_EQ(f.CanInsert(c.candidate.first, c.candidate.second), c.accepted);
  }
}

// The place a uniqueness probe remembers for the insert that follows is not used once other
// inserts changed the tree (here splitting the leaf it named), nor for another key: every
// record still lands in key order.
TEST(RecordIndexUnique, ProbedPlaceGoneStaleIsNotUsed) {
  IndexFixture f({"I"}, true);
  // Keys 0, 4 … 396 make 100 rows. 201 is probed here, but 199 odd keys go in before 201 itself,
  // so the leaf the probe named can split in between.
  for (int k = 0; k < 400; k += 4) f.Row(I(k), N());
  ASSERT_TRUE(f.CanInsert(I(201), N()));
  for (int k = 1; k < 400; k += 2)
    if (k != 201) f.Row(I(k), N());
  f.Row(I(201), N());
  // 1001 is probed, but 1000 goes in first, so the remembered place belongs to another key by the
  // time 1001 follows.
  ASSERT_TRUE(f.CanInsert(I(1001), N()));
  f.Row(I(1000), N());
  f.Row(I(1001), N());
  std::vector<int32_t> keys;
  for (const TZDBPageItemID& id : f.Order())
    keys.push_back(GetInt(f.table, f.Record(id).data(), "I"));
  // 100 multiples of 4, 200 odd keys, and 1000 and 1001.
  EXPECT_EQ(keys.size(), 100u + 200u + 2u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // No key appears twice.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  EXPECT_EQ(f.index->EntryCount(0), static_cast<int64_t>(keys.size()));
  EXPECT_FALSE(f.CanInsert(I(201), N()));
  EXPECT_FALSE(f.CanInsert(I(1001), N()));
}

// Keys probed and inserted in ascending order (as a load through the constraint checks does)
// go to the end of the last leaf without a descent while nothing else changed the tree. The
// kept end must not outlive a split, a delete of the last key or another cursor's insert:
// every key lands in the tree and in order, and duplicates are refused throughout. (Taking
// changes back is tested on stored tables: these memory pages cannot be restored.)
TEST(RecordIndexUnique, AscendingInsertsFollowTheLastLeafThroughChanges) {
  IndexFixture f({"I"}, true);
  TZDBPageItemID last;
  // Probes and then inserts, as a constraint check before an insert would, and keeps the ID of the
  // last row.
  auto add = [&](int32_t k) {
    ASSERT_TRUE(f.CanInsert(I(k), N())) << k;
    last = f.Row(I(k), N());
  };
  for (int32_t k = 0; k < 300; ++k) {
    add(k);
    // On every 37th key, starting at 0, both the key just added and its half, already present, are
    // refused.
    if (k % 37 == 0) {
      EXPECT_FALSE(f.CanInsert(I(k), N())) << k;
      EXPECT_FALSE(f.CanInsert(I(k / 2), N())) << k;
    }
  }
  // The last key deleted can come back; the one before it is still there.
  f.Delete(last);
  EXPECT_FALSE(f.CanInsert(I(298), N()));
  add(299);
  EXPECT_FALSE(f.CanInsert(I(299), N()));
  // Another cursor's insert of a larger key moves the tree under the kept end.
  TTestCursor* other = f.NewCursor();
  // Another cursor adds key 1000. The keys 300..399 added next all fall below it.
  f.Insert([&](uint8_t* rec) { f.Put(rec, "I", I(1000)); }, other);
  EXPECT_FALSE(f.CanInsert(I(1000), N()));
  for (int32_t k = 300; k < 400; ++k) add(k);
  std::vector<int32_t> keys;
  for (const TZDBPageItemID& id : f.Order())
    keys.push_back(GetInt(f.table, f.Record(id).data(), "I"));
  std::vector<int32_t> want;
  for (int32_t k = 0; k < 400; ++k) want.push_back(k);
  want.push_back(1000);
  EXPECT_EQ(keys, want);
  // Keys 0..399, plus 1000.
  EXPECT_EQ(f.index->EntryCount(0), 401);
  EXPECT_EQ(f.index->Tree()->CheckIntegrity(0).LeafEntryCount, 401);
}

TEST(RecordIndexUnique, NonUniqueIndexAcceptsAnything) {
  IndexFixture f({"I"}, false);
  f.Row(I(1), N());
  // An equal key passes the probe when the index is not unique.
  EXPECT_TRUE(f.CanInsert(I(1), N()));
}

TEST(RecordIndexUnique, UpdateCheckIgnoresTheRecordItself) {
  IndexFixture f({"I"}, true);
  f.Row(I(1), N());
  const auto id2 = f.Row(I(2), N());
  auto old_rec = f.Record(id2);
  auto same = old_rec;
  // The record compared with itself passes. Key 1, held by another record, is refused, and key 5
  // is free.
  EXPECT_TRUE(f.index->CanUpdateRecord(0, old_rec.data(), same.data()));
  SetInt(f.table, same.data(), "I", 1);
  EXPECT_FALSE(f.index->CanUpdateRecord(0, old_rec.data(), same.data()));
  SetInt(f.table, same.data(), "I", 5);
  EXPECT_TRUE(f.index->CanUpdateRecord(0, old_rec.data(), same.data()));
}

TEST(RecordIndexChanges, UpdatesMoveEntriesAndDeletesRemoveThem) {
  IndexFixture f({"I"});
  const auto a = f.Row(I(10), N());
  const auto b = f.Row(I(20), N());
  const auto c = f.Row(I(30), N());
  // a moves from 10 to 25, between b and c.
  f.Update(a, [&](uint8_t* rec) { SetInt(f.table, rec, "I", 25); });
  EXPECT_EQ(f.Order(), (std::vector<TZDBPageItemID>{b, a, c}));
  // A change of a column the index does not use leaves the tree alone.
  f.table->ApplyChanges(0, false);
  ASSERT_FALSE(f.db.PageManager()->HasChanges(0));
  f.Update(b, [&](uint8_t* rec) { SetInt(f.table, rec, "J", 99); });
  EXPECT_FALSE(f.db.PageManager()->HasChanges(0));
  // b is still first in index order.
  EXPECT_EQ(f.index->GetRecNoByRecordID(0, b, f.Record(b).data()), 1);
  f.Delete(c);
  EXPECT_EQ(f.Order(), (std::vector<TZDBPageItemID>{b, a}));
  // An entry that is not there cannot be deleted.
  f.cursor->CurrentRecordID = a;
  // The buffer's key 999 has no entry for a, so the index delete raises 20027.
  SetInt(f.table, f.cursor->CurrentRecordBuffer(), "I", 999);
  EXPECT_EQ(CodeOf([&] { f.index->DeleteRecord(f.cursor); }), 20027);
}

TEST(RecordIndexNavigation, ErrorsAndEnds) {
  IndexFixture f({"I"});
  TZDBNavigationInfo nav;
  nav.GetRecordMode = grmCurrent;
  // On an empty index, reading the current record and asking for record number 1 both raise
  // errors.
  EXPECT_EQ(CodeOf([&] { f.index->GetRecordBuffer(0, nav, nullptr, 0); }), 20053);
  EXPECT_EQ(CodeOf([&] { f.index->GetRecordIDByRecNo(0, 1); }), 20074);
  const auto a = f.Row(I(1), N());
  const auto b = f.Row(I(2), N());
  // Record numbers count from 1: a is 1 and b is 2. 3, 0 and -7 all raise the same code, whether
  // looked up or walked.
  EXPECT_EQ(f.index->GetRecNoByRecordID(0, a, f.Record(a).data()), 1);
  EXPECT_EQ(f.index->GetRecNoByRecordID(0, b, f.Record(b).data()), 2);
  EXPECT_EQ(f.index->GetRecordIDByRecNo(0, 2), b);
  EXPECT_EQ(CodeOf([&] { f.index->GetRecordIDByRecNo(0, 3); }), 20075);
  EXPECT_EQ(CodeOf([&] { f.index->GetRecordIDByRecNo(0, 0); }), 20075);
  EXPECT_EQ(CodeOf([&] { f.index->GetRecordIDByRecNo(0, -7); }), 20075);
  EXPECT_EQ(CodeOf([&] { f.index->WalkRecordIDByRecNo(0, 0); }), 20075);
  // Stepping past either end answers EOF / BOF and sets the matching position flag.
  f.cursor->FIndexID = f.index_id;
  f.cursor->FirstPosition = false;
  f.cursor->LastPosition = false;
  // From b, the last record, next answers EOF. LastPosition is cleared before stepping back from
  // a, the first record.
  f.cursor->CurrentRecordID = b;
  EXPECT_EQ(f.table->GetRecordBuffer(f.cursor, grmNext), grrEOF);
  EXPECT_TRUE(f.cursor->LastPosition);
  f.cursor->LastPosition = false;
  f.cursor->CurrentRecordID = a;
  EXPECT_EQ(f.table->GetRecordBuffer(f.cursor, grmPrior), grrBOF);
  EXPECT_TRUE(f.cursor->FirstPosition);
}

TEST(RecordIndexNavigation, ContinuesFromTheClosestKeyWhenTheRecordIsGone) {
  IndexFixture f({"I"});
  const auto a = f.Row(I(10), N());
  const auto b = f.Row(I(20), N());
  const auto c = f.Row(I(30), N());
  TTestCursor* other = f.NewCursor();
  // The cursor stands on b; another cursor deletes it.
  f.cursor->FIndexID = f.index_id;
  f.cursor->FirstPosition = f.cursor->LastPosition = false;
  f.cursor->CurrentRecordID = b;
  ASSERT_EQ(f.table->GetRecordBuffer(f.cursor, grmCurrent), grrOK);
  // Another cursor deletes b while this cursor still stands on it.
  f.Delete(b, other);
  // The record after the vanished b is c, found from b's key 20 still in the buffer.
  EXPECT_EQ(f.table->GetRecordBuffer(f.cursor, grmNext), grrOK);
  EXPECT_EQ(f.cursor->CurrentRecordID, c);
  f.cursor->CurrentRecordID = b;
  // The buffer now holds c, so b's key 20 is put back before stepping backward to a.
  SetInt(f.table, f.cursor->CurrentRecordBuffer(), "I", 20);
  EXPECT_EQ(f.table->GetRecordBuffer(f.cursor, grmPrior), grrOK);
  EXPECT_EQ(f.cursor->CurrentRecordID, a);
}

TEST(RecordIndexNavigation, CachedPositionsGiveTheSameWalk) {
  IndexFixture f({"I"}, false, 512);
  std::mt19937 rng(3);
  // 400 rows over keys 0..99.
  for (int i = 0; i < 400; ++i) f.Row(I(static_cast<int32_t>(rng() % 100)), N());
  const auto walk = f.Order();
  ASSERT_EQ(walk.size(), 400u);
  // Each step of the walk reused the position of the step before.
  TTestCursor* c = f.NewCursor();
  // A fresh cursor with an empty cache, so the count below covers the whole walk.
  c->FIndexPositionCache.Invalidate();
  c->FIndexID = f.index_id;
  c->FirstPosition = true;
  int64_t reads_before = f.table->Store().reads;
  std::vector<TZDBPageItemID> again;
  while (f.table->GetRecordBuffer(c, grmNext) == grrOK) again.push_back(c->CurrentRecordID);
  EXPECT_EQ(again, walk);
  // One read of the current record (by the index manager) and one of the next per step.
  EXPECT_LE(f.table->Store().reads - reads_before, 2 * 401);
  // After a change the cache is not trusted: the walk sees the new record.
  f.Row(I(-1), N());
  c->FirstPosition = true;
  ASSERT_EQ(f.table->GetRecordBuffer(c, grmNext), grrOK);
  EXPECT_EQ(GetInt(f.table, c->CurrentRecordBuffer(), "I"), -1);
}

TEST(RecordIndexRecNo, CachedNumberingAgreesWithTheWalkUnderRandomChanges) {
  // S values run from 4 to 11 characters, so many exceed the 6 kept bytes and tie on the cut key.
  // The integer part has 40 values.
  IndexFixture f({"I", "S/6"}, false, 512);
  std::mt19937 rng(11);
  std::vector<TZDBPageItemID> live;
  for (int round = 0; round < 1500; ++round) {
    // Inserts while there are fewer than 50 rows, otherwise in two rounds of three.
    const bool insert = live.size() < 50 || rng() % 3 != 0;
    if (insert) {
      live.push_back(f.Row(I(static_cast<int32_t>(rng() % 40)),
                           S("key" + std::string(rng() % 8, 'x') + std::to_string(rng() % 5))));
    } else {
      const size_t k = rng() % live.size();
      f.Delete(live[k]);
      live.erase(live.begin() + static_cast<long>(k));
    }
    // Checks every 50 rounds.
    if (round % 50 != 49) continue;
    ASSERT_EQ(f.index->EntryCount(0), static_cast<int64_t>(live.size()));
    std::set<int64_t> numbers;
    for (const auto& id : live) {
      const auto rec = f.Record(id);
      // The cached number must equal the walked one and lead back to the same record.
      const int64_t cached = f.index->GetRecNoByRecordID(0, id, rec.data());
      ASSERT_EQ(cached, f.index->WalkRecNoByRecordID(0, id, rec.data()));
      numbers.insert(cached);
      ASSERT_EQ(f.index->GetRecordIDByRecNo(0, cached), id);
    }
    // Distinct numbers whose largest equals the row count are exactly 1..n.
    ASSERT_EQ(numbers.size(), live.size());
    ASSERT_EQ(*numbers.rbegin(), static_cast<int64_t>(live.size()));
    // Every 7th number, looked up both by cache and by walk.
    for (int64_t n = 1; n <= static_cast<int64_t>(live.size()); n += 7)
      ASSERT_EQ(f.index->GetRecordIDByRecNo(0, n), f.index->WalkRecordIDByRecNo(0, n));
  }
  f.index->Tree()->CheckIntegrity(0);
}

TEST(RecordIndexRecNo, CountsAreBuiltOncePerTableState) {
  IndexFixture f({"I"}, false, 512);
  for (int i = 0; i < 500; ++i) f.Row(I(i), N());
  const int64_t before = f.index->LeafCountBuilds();
  // 167 lookups build the counts once after the inserts. One more insert forces one more build.
  for (int n = 1; n <= 500; n += 3) f.index->GetRecordIDByRecNo(0, n);
  EXPECT_EQ(f.index->LeafCountBuilds(), before + 1);
  f.Row(I(1000), N());
  f.index->GetRecordIDByRecNo(0, 501);
  EXPECT_EQ(f.index->LeafCountBuilds(), before + 2);
}

TEST(RecordIndexSearch, FindRecordScansRangesAndPartialKeys) {
  IndexFixture f({"S"});
  // In key order these are aa, ab, abc, abcdef, abcz, abd, b.
  std::vector<std::string> values = {"abcdef", "abd", "ab", "abc", "abcz", "b", "aa"};
  std::vector<TZDBPageItemID> ids;
  for (const auto& v : values) ids.push_back(f.Row(N(), S(v)));
  auto key = f.cursor->EditRecordBuffer();
  auto scan = [&](TZDBSearchCondition op, const std::string& k, bool partial, bool forward,
                  const TZDBKeySearchCondition* end = nullptr) {
    // The key buffer is the cursor's edit buffer, with every field NULL except S.
    for (int i = 0; i < 3; ++i) SetNullFlag(key, i, true);
    SetText(f.table, key, "S", k);
    TZDBKeySearchCondition start{op, key, 1, partial};
    auto info = f.index->CreateSearchInfo();
    std::vector<std::string> out;
    TZDBPageItemID id;
    // The first call starts the search, and later calls continue from the record found, through
    // info.
    bool restart = true;
    while (f.index->FindRecord(0, restart, forward, &start, end, nullptr, id, info.get())) {
      out.push_back(GetText(f.table, f.Record(id).data(), "S"));
      restart = false;
    }
    return out;
  };
  using V = std::vector<std::string>;
  // A partial abc matches every value starting with abc, and backward gives them in reverse. A
  // whole abc matches only itself.
  EXPECT_EQ(scan(scEqual, "abc", true, true), (V{"abc", "abcdef", "abcz"}));
  EXPECT_EQ(scan(scEqual, "abc", true, false), (V{"abcz", "abcdef", "abc"}));
  EXPECT_EQ(scan(scEqual, "abc", false, true), (V{"abc"}));
  EXPECT_EQ(scan(scGreaterEqual, "abd", false, true), (V{"abd", "b"}));
  EXPECT_EQ(scan(scLower, "ab", false, true), (V{"aa"}));
  EXPECT_EQ(scan(scEqual, "zz", false, true), V{});
  // A range with an end condition.
  std::vector<uint8_t> end_key(static_cast<size_t>(f.cursor->FRecordBufferSize), 0);
  for (int i = 0; i < 3; ++i) SetNullFlag(end_key.data(), i, true);
  SetText(f.table, end_key.data(), "S", "abcz");
  TZDBKeySearchCondition end{scLowerEqual, end_key.data(), 1, false};
  // Above ab and up to abcz: abc, abcdef, abcz.
  EXPECT_EQ(scan(scGreater, "ab", false, true, &end), (V{"abc", "abcdef", "abcz"}));
  // Misuse.
  TZDBPageItemID id;
  // A missing search info raises 20077. A first call without conditions finds a record, and
  // restarting with that already-used info raises 20078.
  EXPECT_EQ(
      CodeOf([&] { f.index->FindRecord(0, true, true, nullptr, nullptr, nullptr, id, nullptr); }),
      20077);
  auto info = f.index->CreateSearchInfo();
  ASSERT_TRUE(f.index->FindRecord(0, true, true, nullptr, nullptr, nullptr, id, info.get()));
  EXPECT_EQ(CodeOf([&] {
              f.index->FindRecord(0, true, true, nullptr, nullptr, nullptr, id, info.get());
            }),
            20078);
}

TEST(RecordIndexSearch, CollectingARangeGivesTheRecordsOfItsWalk) {
  // Ranges over many leaves with runs of equal keys across leaf ends, and partial text keys:
  // collecting leaf by leaf must give what the entry-by-entry walk gives, in the same order.
  for (const bool text : {false, true}) {
    SCOPED_TRACE(text ? "text" : "integer");
    IndexFixture f({text ? "S" : "I"}, false, 512);
    std::mt19937 rng(5);
    auto value = [&](int32_t v) {
      // For text, v becomes a letter from v / 10 and a digit from v % 10: 17 is b7, and 0..59 use
      // the letters a to f.
      return text ? S(std::string(1, static_cast<char>('a' + v / 10)) + std::to_string(v % 10))
                  : I(v);
    };
    for (int i = 0; i < 700; ++i) {
      const Val v = rng() % 25 == 0 ? N() : value(static_cast<int32_t>(rng() % 60));
      if (text)
        f.Row(N(), v);
      else
        f.Row(v, N());
    }
    const size_t size = static_cast<size_t>(f.cursor->FRecordBufferSize);
    auto key = [&](int32_t v, std::vector<uint8_t>& rec) {
      rec.assign(size, 0);
      for (int i = 0; i < 3; ++i) SetNullFlag(rec.data(), i, true);
      // In text, 0..9 become the single letter 'a' + v, used as the prefix in the partial cases: 2
      // is c.
      const Val k =
          text && v >= 0 && v < 10 ? S(std::string(1, static_cast<char>('a' + v))) : value(v);
      f.Put(rec.data(), text ? "S" : "I", k);
    };
    struct Case {
      TZDBSearchCondition start_op;
      int32_t start;
      TZDBSearchCondition end_op;  // scNone: no end condition
      int32_t end;
      bool partial;
    };
    // For text, values below 10 stand for one-letter prefixes (partial keys).
    const std::vector<Case> cases = {
        {scEqual, 17, scNone, 0, false},
        {scGreaterEqual, 20, scLower, 45, false},
        {scGreater, 3, scLowerEqual, 57, false},
        {scGreaterEqual, -5, scLowerEqual, 99, false},
        {scLower, 10, scNone, 0, false},
        {scGreater, 59, scNone, 0, false},
        {scGreaterEqual, 40, scLower, 30, false},
        {scGreaterEqual, 58, scNone, 0, false},
        {scEqual, 2, scNone, 0, true},
        {scGreaterEqual, 1, scLowerEqual, 3, true},
    };
    size_t longest = 0;
    for (const Case& c : cases) {
      // Partial cases run only for text.
      if (c.partial && !text) continue;
      SCOPED_TRACE(testing::Message() << c.start_op << " " << c.start << " " << c.end_op << " "
                                      << c.end << (c.partial ? " partial" : ""));
      std::vector<uint8_t> start_key, end_key;
      key(c.start, start_key);
      key(c.end, end_key);
      const TZDBKeySearchCondition start{c.start_op, start_key.data(), 1, c.partial};
      const TZDBKeySearchCondition end{c.end_op, end_key.data(), 1, c.partial};
      const TZDBKeySearchCondition* end_ptr = c.end_op == scNone ? nullptr : &end;
      std::vector<TZDBPageItemID> walked;
      auto info = f.index->CreateSearchInfo();
      TZDBPageItemID id;
      for (bool restart = true;
           f.index->FindRecord(0, restart, true, &start, end_ptr, nullptr, id, info.get());
           restart = false)
        walked.push_back(id);
      // The entry already in the vector must stay in front, since CollectRange appends.
      std::vector<TZDBPageItemID> collected = {TZDBPageItemID{}};  // kept in front
      f.index->CollectRange(0, start, end_ptr, collected);
      ASSERT_FALSE(collected.empty());
      EXPECT_EQ(collected.front(), TZDBPageItemID{});
      collected.erase(collected.begin());
      EXPECT_EQ(collected, walked);
      longest = std::max(longest, walked.size());
    }
    // At least one case must cover more than 200 records.
    EXPECT_GT(longest, 200u) << "some range must span many leaves";
  }
}

TEST(RecordIndexSearch, FindRecordContinuesFromTheCurrentRecord) {
  IndexFixture f({"I"});
  std::vector<TZDBPageItemID> ids;
  // Keys 5, 1, 9, 3 and 7 in insertion order; the condition starts at >= 4.
  for (int v : {5, 1, 9, 3, 7}) ids.push_back(f.Row(I(v), N()));
  auto key = f.cursor->EditRecordBuffer();
  for (int i = 0; i < 3; ++i) SetNullFlag(key, i, true);
  SetInt(f.table, key, "I", 4);
  TZDBKeySearchCondition start{scGreaterEqual, key, 1, false};
  // From the record 1 (before the range): the first candidate is 5.
  auto info = f.index->CreateSearchInfo();
  TZDBPageItemID id = ids[1];
  auto rec = f.Record(id);
  // Continuing from 1, below the range, gives the first record in range, 5. Continuing from 7
  // gives 9.
  ASSERT_TRUE(f.index->FindRecord(0, false, true, &start, nullptr, rec.data(), id, info.get()));
  EXPECT_EQ(id, ids[0]);
  // From the record 7 (inside the range): the next is 9.
  info = f.index->CreateSearchInfo();
  id = ids[4];
  rec = f.Record(id);
  ASSERT_TRUE(f.index->FindRecord(0, false, true, &start, nullptr, rec.data(), id, info.get()));
  EXPECT_EQ(id, ids[2]);
  // With no record given, the search continues from 9, the last key, and finds nothing.
  EXPECT_FALSE(f.index->FindRecord(0, false, true, &start, nullptr, nullptr, id, info.get()));
}

TEST(RecordIndexSearch, RangeEstimates) {
  IndexFixture f({"I"}, false, 512);
  // Keys 0..999, one row each.
  for (int i = 0; i < 1000; ++i) f.Row(I(i), N());
  auto key = [&](int32_t v) {
    auto buf =
        std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(f.cursor->FRecordBufferSize), 0);
    for (int i = 0; i < 3; ++i) SetNullFlag(buf->data(), i, true);
    SetInt(f.table, buf->data(), "I", v);
    return buf;
  };
  auto k_above = key(5000), k100 = key(100), k600 = key(600);
  TZDBKeySearchCondition above{scGreater, k_above->data(), 1, false};
  // Nothing lies above 5000.
  EXPECT_EQ(f.index->GetApproxRangeRecordCount(0, 1000, above, above), 0);
  TZDBKeySearchCondition low{scGreaterEqual, k100->data(), 1, false};
  TZDBKeySearchCondition high{scLowerEqual, k600->data(), 1, false};
  // 100..600 holds 501 keys, and the estimate only has to fall within 60 of 500.
  const int64_t estimate = f.index->GetApproxRangeRecordCount(0, 1000, high, low);
  EXPECT_NEAR(static_cast<double>(estimate), 500.0, 60.0);
  // One matching key is one record, not none; bounds that cross hold nothing.
  TZDBKeySearchCondition equal{scEqual, k100->data(), 1, false};
  // An equal bound on 100 gives one record. >= 600 together with < 100 cannot both hold, so it
  // gives 0.
  EXPECT_EQ(f.index->GetApproxRangeRecordCount(0, 1000, equal, equal), 1);
  TZDBKeySearchCondition below_100{scLower, k100->data(), 1, false};
  TZDBKeySearchCondition from_600{scGreaterEqual, k600->data(), 1, false};
  EXPECT_EQ(f.index->GetApproxRangeRecordCount(0, 1000, from_600, below_100), 0);
  EXPECT_EQ(f.index->CompareConditions(scGreaterEqual, scLower), -1);
  EXPECT_EQ(f.index->CompareConditions(scLowerEqual, scLower), 1);
  EXPECT_EQ(f.index->CompareConditions(scEqual, scLower), 0);
}

TEST(RecordIndexDistinct, KeepsTheFirstRecordOfEachGroup) {
  IndexFixture f({"I", "S"}, false, 512);
  std::vector<TZDBPageItemID> ids;
  // (I, S): groups by I; within a group S orders the records.
  const std::vector<std::pair<int, std::string>> rows = {{2, "b"}, {1, "z"}, {2, "a"},
                                                         {1, "c"}, {3, "q"}, {2, "c"}};
  // Grouped by I: 1 holds z and c, 2 holds b, a and c, and 3 holds q. The first by S in each group
  // is c, a and q.
  for (const auto& [i, s] : rows) ids.push_back(f.Row(I(i), S(s)));
  TZDBRecordBitmap bitmap(f.table);
  // The bitmap is cleared for the index, and every row's key path is then marked as shown.
  bitmap.Reset(f.index_id);
  for (const auto& id : ids) {
    TZDBKeyPath pos;
    ASSERT_TRUE(f.index->GetIndexPosition(0, id, f.Record(id).data(), pos));
    bitmap.ShowRecord(f.index_id, pos);
  }
  // Distinct over the first key part, I, keeps one record per group, 3 in all.
  f.index->ApplyDistinctToRecordBitmap(0, &bitmap, 1);
  EXPECT_EQ(bitmap.GetRecordCount(), 3);
  std::vector<std::string> kept;
  TZDBKeyPath pos;
  bool restart = true;
  TZDBKeyPath cur;
  // The first call restarts; each later call continues from the path found before, kept in cur.
  while (bitmap.FindRecord(restart, true, restart ? nullptr : &cur, pos, f.index_id)) {
    TZDBPageItemID id;
    f.index->GetRecordIDByIndexPosition(0, pos, id);
    auto rec = f.Record(id);
    kept.push_back(std::to_string(GetInt(f.table, rec.data(), "I")) +
                   GetText(f.table, rec.data(), "S"));
    cur.Assign(pos);
    restart = false;
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"1c", "2a", "3q"}));
  EXPECT_EQ(f.index->KeyRef().CompareFieldCount(), 2) << "restored after the operation";
  // A null bitmap raises 20076.
  EXPECT_EQ(CodeOf([&] { f.index->ApplyDistinctToRecordBitmap(0, nullptr, 1); }), 20076);
}

TEST(RecordIndexKeys, BuildingTheKeyReferenceChecksColumns) {
  IndexFixture f({"I"});
  TZDBIndexDef def;
  AddIndexDef(def, "BAD", {"Nope"});
  // An unknown column raises 20043, and the index definition is not kept.
  EXPECT_EQ(CodeOf([&] { f.table->AddIndex(def, f.cursor); }), 20043);
  EXPECT_EQ(f.table->IndexManager()->IndexDefs().GetIndexDefByName("BAD"), nullptr);
  // Key layout: flag + value, or flag + MaxIndexedSize + 2 added bytes when cut.
  TZDBIndexDef cut;
  AddIndexDef(cut, "CUT", {"I", "S/8"});
  TZDBRecordKeyRef ref;
  ref.Assign(cut, f.table);
  EXPECT_EQ(ref.ShortKeySize(), (4 + 1) + (8 + 3));
  EXPECT_EQ(ref.FullKeySize(), (4 + 1) + (41 + 1));
  EXPECT_EQ(ref.Parts[1].AddedSize, 2);
}

}  // namespace
}  // namespace veltra
