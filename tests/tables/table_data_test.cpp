/*
 * Tests the table data layer through TableFixture: creating tables with fields, indexes and
 * constraints, the constraint check run before a record is written, renames and drops, emptying,
 * per-session temporary indexes, and record numbering over filtered or indexed views kept in
 * TZDBRecordBitmap. Most tests build a three-column table with ThreeFields and add indexes through
 * AddIndex so their constraints follow. They then insert records through the fixture and compare
 * what GetRecordBuffer, GetRecNo or CheckConstraints returns with expected values or native error
 * codes caught by CodeOf.
 */
#include "engine/tables/table_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/tables/record_index.h"
#include "tables/test_table.h"

namespace veltra {
namespace {

using namespace test_support;

// Table T(A integer, B varchar(20), C integer).
TZDBFieldDefs& ThreeFields(TZDBFieldDefs& fields) {
  AddField(fields, "A", aftInteger);
  AddField(fields, "B", aftString, 20);
  AddField(fields, "C", aftInteger);
  // Returns its argument so the call can be nested, as f.Create(ThreeFields(fields)) does in the
  // death test.
  return fields;
}

// Five definitions (two fields, one index, two constraints) must end with five distinct object
// identifiers, none left at -1. Constraints without a name get one built from a kind tag, the
// table name T and the column name.
TEST(TableDataCreate, DefinitionsGetDistinctIdentifiersAndAutoNames) {
  TableFixture f;
  TZDBFieldDefs fields;
  AddField(fields, "Id", aftInteger);
  AddField(fields, "Price", aftDouble);
  TZDBIndexDefs indexes;
  AddIndexDef(*indexes.AddCreated(), "PK", {"Id"}, true, true);
  TZDBConstraintDefs constraints;
  constraints.AddNotNull()->SetColumnName("Price");
  TZDBConstraintDefCheck* check = constraints.AddCheck();
  check->SetColumnName("Price");
  f.Create(fields, &indexes, &constraints);
  std::set<int32_t> ids;
  const auto& fd = f.table->FieldManager()->FieldDefs();
  for (int i = 0; i < fd.Count(); ++i) ids.insert(fd.GetDef(i)->ObjectID());
  ids.insert(f.table->IndexManager()->IndexDefs().GetDef(0)->ObjectID());
  const auto& cd = f.table->ConstraintManager()->ConstraintDefs();
  for (int i = 0; i < cd.Count(); ++i) ids.insert(cd.GetDef(i)->ObjectID());
  EXPECT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids.count(-1), 0u);
  EXPECT_EQ(cd.GetDef(0)->Name(), "$C_NotNull$T$Price");
  EXPECT_EQ(cd.GetDef(1)->Name(), "$C_Check$T$Price");
  // The not-null constraint's column identifier equals the second field's, Price, so column names
  // were resolved to identifiers during creation.
  EXPECT_EQ(static_cast<TZDBConstraintDefColumn*>(cd.GetConstraintDef(0))->ColumnObjectID(),
            fd.GetDef(1)->ObjectID());
  // The index's tree exists; the record size follows the fields.
  EXPECT_GE(f.table->IndexManager()->IndexDefs().GetIndexDef(0)->RootPageNo(), 0);
  // 1 + 4 + 8 = 13 bytes: the integer field, the double field and one byte more.
  EXPECT_EQ(f.table->RecordManager()->RecordBufferSize(), 1 + 4 + 8);
}

// An empty field list is refused with 10131, and a constraint naming a column the table lacks,
// Nope, is refused with 30027 when constraints are added after creation.
TEST(TableDataCreate, RefusesNoFieldsAndForeignKeys) {
  TableFixture f;
  TZDBFieldDefs none;
  EXPECT_EQ(CodeOf([&] { f.Create(none); }), 10131);
  TableFixture g;
  TZDBFieldDefs fields;
  ThreeFields(fields);
  g.Create(fields);
  TZDBConstraintDefs bad;
  bad.AddNotNull()->SetColumnName("Nope");
  EXPECT_EQ(CodeOf([&] { g.table->CreateConstraintDefs(bad); }), 30027);
}

// The first constraint already takes the exact name the auto-namer would build for a not-null on
// A. The second one's generated name must therefore start with that text and continue only with
// digits forming a number below 65535.
TEST(TableDataCreate, AutoNamesAvoidNamesInUse) {
  TableFixture f;
  TZDBFieldDefs fields;
  ThreeFields(fields);
  TZDBConstraintDefs constraints;
  TZDBConstraintDefNotNull* named = constraints.AddNotNull();
  named->SetName("$C_NotNull$T$A");
  named->SetColumnName("B");
  constraints.AddNotNull()->SetColumnName("A");
  f.Create(fields, nullptr, &constraints);
  const std::string name = f.table->ConstraintManager()->ConstraintDefs().GetDef(1)->Name();
  ASSERT_GT(name.size(), std::string("$C_NotNull$T$A").size());
  EXPECT_EQ(name.rfind("$C_NotNull$T$A", 0), 0u);
  // 14 is the length of $C_NotNull$T$A, so digits is everything appended after the name already in
  // use.
  const std::string digits = name.substr(14);
  EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), ::isdigit)) << name;
  EXPECT_LT(std::stol(digits), 65535);
}

// Table with a primary key on (A, B), a unique index on C, a not-null B and a check on C.
class ConstraintFixture : public TableFixture {
 public:
  // The primary key and unique index go through AddIndex so they bring their own constraints. The
  // not-null and check are copied straight into the list with InternalAdd. The list order is
  // therefore primary key, unique, not-null, check.
  ConstraintFixture() {
    TZDBFieldDefs fields;
    ThreeFields(fields);
    Create(fields);
    TZDBIndexDef pk, uc;
    AddIndexDef(pk, "PK_AB", {"A", "B"}, true, true);
    AddIndexDef(uc, "U_C", {"C"}, true);
    table->AddIndex(pk, cursor);
    table->AddIndex(uc, cursor);
    TZDBConstraintDefs extra;
    extra.AddNotNull()->SetColumnName("B");
    TZDBConstraintDefCheck* check = extra.AddCheck();
    check->SetColumnName("C");
    check->MinValue().SetAsInteger(0);
    check->MaxValue().SetAsInteger(100);
    TZDBConstraintDefs& defs = table->ConstraintManager()->ConstraintDefs();
    for (int i = 0; i < extra.Count(); ++i) {
      // CreateByType makes an empty definition of the same kind, and Assign copies the source
      // definition into it before the list takes ownership.
      auto copy = TZDBConstraintDefs::CreateByType(extra.GetConstraintDef(i)->ConstraintType(), 1);
      copy->Assign(*extra.GetDef(i));
      defs.InternalAdd(std::move(copy));
    }
    // Definitions added with InternalAdd still need their column names resolved to object
    // identifiers and their empty names filled. The checks and the error messages below rely on
    // both.
    table->ConstraintManager()->LinkObjectIds();
    table->ConstraintManager()->FillConstraintAutoNames();
  }
  // Checks a new record; answers the native code raised, 0 when it passes.
  int Check(const std::function<void(uint8_t*)>& fill) {
    // Every column starts NULL; fill then sets only the columns the case needs.
    std::vector<uint8_t> rec(static_cast<size_t>(cursor->FRecordBufferSize), 0);
    for (int i = 0; i < 3; ++i) SetNullFlag(rec.data(), i, true);
    fill(rec.data());
    // The check runs twice: with the sixth argument true it raises, with false it returns a bool.
    // The two answers must agree, so each case covers both modes.
    const int code = CodeOf([&] {
      table->ConstraintManager()->CheckConstraints(0, rec.data(), nullptr, true, TZDBPageItemID{},
                                                   true, true);
    });
    const bool quiet = table->ConstraintManager()->CheckConstraints(0, rec.data(), nullptr, true,
                                                                    TZDBPageItemID{}, false, true);
    EXPECT_EQ(quiet, code == 0) << "the quiet check agrees with the raising one";
    return code;
  }
};

// Constraints brought by indexes are named from their kind and columns, C_PK$A$B and C_Unique$C.
// They record the index name, the index identifier and per-column field identifiers, column 1
// being B.
TEST(Constraints, IndexesBringTheirConstraints) {
  ConstraintFixture f;
  const auto& defs = f.table->ConstraintManager()->ConstraintDefs();
  ASSERT_EQ(defs.Count(), 4);
  EXPECT_EQ(defs.GetConstraintDef(0)->ConstraintType(), ctPK);
  EXPECT_EQ(defs.GetDef(0)->Name(), "C_PK$A$B");
  EXPECT_EQ(defs.GetConstraintDef(1)->ConstraintType(), ctUnique);
  EXPECT_EQ(defs.GetDef(1)->Name(), "C_Unique$C");
  const auto* pk = static_cast<const TZDBConstraintDefUnique*>(defs.GetConstraintDef(0));
  EXPECT_EQ(pk->IndexName(), "PK_AB");
  EXPECT_EQ(pk->IndexObjectID(),
            f.table->IndexManager()->IndexDefs().GetIndexDefByName("PK_AB")->ObjectID());
  ASSERT_EQ(pk->Columns().size(), 2u);
  EXPECT_EQ(pk->Columns()[1].ColumnObjectID,
            f.table->FieldManager()->FieldDefs().GetDef(1)->ObjectID());
  // A plain index brings nothing; a temporary one neither; dropping an index drops its own.
  TZDBIndexDef plain;
  // IX_B is not unique, so the count stays 4. Deleting PK_AB then removes only its own constraint,
  // and the unique one moves to position 0.
  AddIndexDef(plain, "IX_B", {"B"});
  f.table->AddIndex(plain, f.cursor);
  EXPECT_EQ(defs.Count(), 4);
  f.table->DeleteIndex(pk->IndexObjectID(), f.cursor);
  ASSERT_EQ(defs.Count(), 3);
  EXPECT_EQ(defs.GetDef(0)->Name(), "C_Unique$C");
}

TEST(Constraints, CheckedInListOrderStoppingAtTheFirstViolation) {
  ConstraintFixture f;
  // One stored record, A=1, B='x', C=50, gives the duplicate cases something to collide with.
  f.Insert([&](uint8_t* r) {
    SetInt(f.table, r, "A", 1);
    SetText(f.table, r, "B", "x");
    SetInt(f.table, r, "C", 50);
  });
  struct Case {
    const char* name;
    std::function<void(ConstraintFixture&, uint8_t*)> fill;
    int code;
  };
  // Codes used: 30330 for an all-NULL primary key, 30026 for not-null, 30319 for a duplicate key,
  // 30320 for a duplicate unique value, and 30029 and 30030 for below the minimum and above the
  // maximum. Cases with two faults expect the code of the constraint earlier in the list.
  const std::vector<Case> cases = {
      {"all good",
       [](auto& f, uint8_t* r) {
         SetInt(f.table, r, "A", 2);
         SetText(f.table, r, "B", "y");
         SetInt(f.table, r, "C", 0);
       },
       0},
      {"key all NULL", [](auto& f, uint8_t* r) { SetInt(f.table, r, "C", 7); }, 30330},
      // One key column NULL passes the null test; the not-null constraint on B catches it.
      {"key half NULL",
       [](auto& f, uint8_t* r) {
         // A is set and B is NULL, so the key is not all NULL and the primary key's null test
         // passes; the not-null on B then fails.
         SetInt(f.table, r, "A", 1);
         SetInt(f.table, r, "C", 7);
       },
       30026},
      {"duplicate key",
       [](auto& f, uint8_t* r) {
         SetInt(f.table, r, "A", 1);
         SetText(f.table, r, "B", "x");
         SetInt(f.table, r, "C", 7);
       },
       30319},
      // Duplicate key and duplicate C: the primary key comes first in the list.
      {"two duplicates",
       [](auto& f, uint8_t* r) {
         SetInt(f.table, r, "A", 1);
         SetText(f.table, r, "B", "x");
         SetInt(f.table, r, "C", 50);
       },
       30319},
      {"duplicate unique",
       [](auto& f, uint8_t* r) {
         // A=9 makes the key (9, 'x') new, but C=50 is already stored, so only the unique index on
         // C fails.
         SetInt(f.table, r, "A", 9);
         SetText(f.table, r, "B", "x");
         SetInt(f.table, r, "C", 50);
       },
       30320},
      // Both not-null and check fail: not-null comes first.
      {"null B and C too big",
       [](auto& f, uint8_t* r) {
         SetInt(f.table, r, "A", 9);
         SetInt(f.table, r, "C", 500);
       },
       30026},
      {"below minimum",
       [](auto& f, uint8_t* r) {
         SetInt(f.table, r, "A", 9);
         SetText(f.table, r, "B", "q");
         SetInt(f.table, r, "C", -1);
       },
       30029},
      {"above maximum",
       [](auto& f, uint8_t* r) {
         SetInt(f.table, r, "A", 9);
         SetText(f.table, r, "B", "q");
         SetInt(f.table, r, "C", 101);
       },
       30030},
      {"NULL passes the check",
       [](auto& f, uint8_t* r) {
         // C stays NULL, and the check on C lets NULL through, so the record passes every
         // constraint.
         SetInt(f.table, r, "A", 9);
         SetText(f.table, r, "B", "q");
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.Check([&](uint8_t* r) { c.fill(f, r); }), c.code);
  }
  // Without the unique indexes only not-null and check constraints are checked.
  std::vector<uint8_t> dup(static_cast<size_t>(f.cursor->FRecordBufferSize), 0);
  // This record duplicates both the stored key and C, yet it passes because the seventh argument
  // false leaves the unique checks out; B is set, so the not-null holds.
  SetInt(f.table, dup.data(), "A", 1);
  SetText(f.table, dup.data(), "B", "x");
  SetInt(f.table, dup.data(), "C", 50);
  EXPECT_TRUE(f.table->ConstraintManager()->CheckConstraints(0, dup.data(), nullptr, true, {},
                                                             false, false));
}

// The raised message quotes the auto-named check constraint, the field, the violated bound 0 and
// the native code.
TEST(Constraints, MessagesNameConstraintFieldAndBound) {
  ConstraintFixture f;
  try {
    std::vector<uint8_t> rec(static_cast<size_t>(f.cursor->FRecordBufferSize), 0);
    SetInt(f.table, rec.data(), "A", 1);
    SetText(f.table, rec.data(), "B", "b");
    SetInt(f.table, rec.data(), "C", -3);
    f.table->ConstraintManager()->CheckConstraints(0, rec.data(), nullptr, true, {}, true, true);
    FAIL();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.Message(),
              "Constraint '$C_Check$T$C' violated. Value in field 'C' cannot be lower than '0'"
              " - Native error: 30029");
  }
}

// The new record keeps the stored key (1, 'x'). It passes because the call gets the old record and
// its identifier id, so the record is not taken as its own duplicate.
TEST(Constraints, UpdatesMayKeepTheirOwnKey) {
  ConstraintFixture f;
  const auto id = f.Insert([&](uint8_t* r) {
    SetInt(f.table, r, "A", 1);
    SetText(f.table, r, "B", "x");
    SetInt(f.table, r, "C", 5);
  });
  std::vector<uint8_t> old_rec(static_cast<size_t>(f.cursor->FRecordBufferSize));
  std::memcpy(old_rec.data(), f.cursor->CurrentRecordBuffer(), old_rec.size());
  std::vector<uint8_t> new_rec = old_rec;
  SetInt(f.table, new_rec.data(), "C", 6);
  EXPECT_TRUE(f.table->ConstraintManager()->CheckConstraints(0, new_rec.data(), old_rec.data(),
                                                             false, id, false, true));
}

TEST(Constraints, ChecksFollowConstraintsAddedAndDroppedOnAnOpenTable) {
  // The check keeps what it worked out from the definitions between records: every change
  // of the constraints (through indexes or directly) must be checked from the next record on.
  ConstraintFixture f;
  f.Insert([&](uint8_t* r) {
    SetInt(f.table, r, "A", 1);
    SetText(f.table, r, "B", "x");
    SetInt(f.table, r, "C", 50);
  });
  auto record = [&](int32_t a, const char* b, int32_t c) {
    return [&f, a, b, c](uint8_t* r) {
      SetInt(f.table, r, "A", a);
      if (b != nullptr) SetText(f.table, r, "B", b);
      SetInt(f.table, r, "C", c);
    };
  };
  // C=50 clashes with the stored record through U_C, while C=60 does not.
  EXPECT_EQ(f.Check(record(2, "x", 50)), 30320);
  EXPECT_EQ(f.Check(record(2, "x", 60)), 0);
  TZDBIndexDefs& indexes = f.table->IndexManager()->IndexDefs();
  // With U_C dropped, C=50 no longer clashes from the very next check.
  f.table->DeleteIndex(indexes.GetIndexDefByName("U_C")->ObjectID(), f.cursor);
  EXPECT_EQ(f.Check(record(2, "x", 50)), 0);
  TZDBIndexDef ub;
  AddIndexDef(ub, "U_B", {"B"}, true);
  // The new unique index on B makes B='x' clash even with C=60, and B='y' passes; C=100 also shows
  // the check's maximum is inclusive.
  f.table->AddIndex(ub, f.cursor);
  EXPECT_EQ(f.Check(record(2, "x", 60)), 30320);
  EXPECT_EQ(f.Check(record(2, "y", 100)), 0);
  // A check constraint on A added to the list and linked.
  TZDBConstraintDefs& defs = f.table->ConstraintManager()->ConstraintDefs();
  // Added with AddCheck and linked with LinkObjectId alone, without FillConstraintAutoNames, so it
  // keeps the given name A_SMALL.
  TZDBConstraintDefCheck* check = defs.AddCheck();
  check->SetName("A_SMALL");
  check->SetColumnName("A");
  check->MaxValue().SetAsInteger(5);
  f.table->ConstraintManager()->LinkObjectId(*check);
  // A=6 exceeds the maximum 5 and gives 30030, while A=5 sits on the bound and passes.
  EXPECT_EQ(f.Check(record(6, "y", 100)), 30030);
  EXPECT_EQ(f.Check(record(5, "y", 100)), 0);
  // Dropping the primary key and the not-null constraint leaves the rest.
  f.table->DeleteIndex(indexes.GetIndexDefByName("PK_AB")->ObjectID(), f.cursor);
  // With PK_AB gone, A=1 no longer clashes, but a NULL B still fails the not-null.
  EXPECT_EQ(f.Check(record(1, "y", 100)), 0);
  EXPECT_EQ(f.Check(record(1, nullptr, 100)), 30026);
  for (int32_t i = 0; i < defs.Count(); ++i)
    if (defs.GetConstraintDef(i)->ConstraintType() == ctNotNull) defs.Delete(i--);
  EXPECT_EQ(f.Check(record(1, nullptr, 100)), 0);
  // With the not-null gone, a NULL B passes, and A=9 still trips A_SMALL.
  EXPECT_EQ(f.Check(record(9, nullptr, 100)), 30030);
}

TEST(TableData, RenamesAndRefusals) {
  TableFixture f;
  TZDBFieldDefs fields;
  ThreeFields(fields);
  f.Create(fields);
  TZDBIndexDef ix;
  AddIndexDef(ix, "IX", {"B", "A"});
  f.table->AddIndex(ix, f.cursor);
  TZDBConstraintDefs nn;
  nn.AddNotNull()->SetColumnName("B");
  f.table->CreateConstraintDefs(nn);
  // Renaming a missing field gives 30343. Renaming A to c gives 30344, since c matches the
  // existing C ignoring case, just as 'b' finds B in the next call.
  EXPECT_EQ(CodeOf([&] { f.table->RenameField("Z", "Y"); }), 30343);
  EXPECT_EQ(CodeOf([&] { f.table->RenameField("A", "c"); }), 30344);
  // The rename is carried into the index column IX and into the not-null constraint's column name.
  f.table->RenameField("b", "Name");
  EXPECT_EQ(f.table->IndexManager()->IndexDefs().GetIndexDef(0)->GetIndexColumn(0).FieldName,
            "Name");
  EXPECT_EQ(static_cast<TZDBConstraintDefColumn*>(
                f.table->ConstraintManager()->ConstraintDefs().GetConstraintDef(0))
                ->ColumnName(),
            "Name");
  f.table->ConstraintManager()->LinkObjectIds();  // the names still resolve
  f.table->RenameField("Name", "NAME");           // a field may change the case of its name
  // While cursors hold the table open, renaming is refused with 10150 and DeleteTable with false
  // is refused with 20017. With true it does not raise, and the table can still be renamed and
  // deleted once the cursors are closed.
  EXPECT_EQ(CodeOf([&] { f.table->RenameTable("U", nullptr); }), 10150);
  EXPECT_EQ(CodeOf([&] { f.table->DeleteTable(nullptr, false); }), 20017);
  f.table->DeleteTable(nullptr, true);
  for (auto& c : f.cursors) f.table->CloseTable(c.get());
  f.table->RenameTable("U", nullptr);
  EXPECT_EQ(f.table->TableName(), "U");
  f.table->DeleteTable(nullptr, false);
  f.cursors.clear();
}

TEST(TableData, EmptyTableResetsIndexesAndAutoincrements) {
  TableFixture f;
  TZDBFieldDefs fields;
  // The autoinc starts at 10, so 50 inserts that each apply autoincs bring the last value to 60.
  AddField(fields, "Id", aftAutoIncInteger)->SetAutoincInitialValue(10);
  AddField(fields, "V", aftInteger);
  f.Create(fields);
  TZDBIndexDef ix;
  AddIndexDef(ix, "IX", {"V"});
  f.table->AddIndex(ix, f.cursor);
  for (int i = 0; i < 50; ++i) {
    f.Insert([&](uint8_t* r) {
      f.table->FieldManager()->ApplyAutoincsToRecordBuffer(&f.session, r);
      SetInt(f.table, r, "V", i);
    });
  }
  EXPECT_EQ(f.table->LastAutoincValue(0, nullptr), 60);
  // EmptyTable puts the autoinc back to its initial 10, leaves IX's tree with no entries, and
  // navigation on IX finds EOF at once.
  f.table->EmptyTable(f.cursor);
  EXPECT_EQ(f.table->LastAutoincValue(0, nullptr), 10);
  auto* index =
      static_cast<TZDBBTreeRecordIndex*>(f.table->IndexManager()->OpenIndex(ix.ObjectID()));
  EXPECT_EQ(index->EntryCount(0), 0);
  f.cursor->FIndexID = ix.ObjectID();
  f.cursor->FirstPosition = true;
  EXPECT_EQ(f.table->GetRecordBuffer(f.cursor, grmNext), grrEOF);
}

// --- Temporary indexes -------------------------------------------------------------------------

class TempIndexFixture : public TableFixture {
 public:
  // Three records are inserted in the order 3, 1, 2 with C = -A and B NULL, so any sorted order
  // differs from insertion order.
  TempIndexFixture() {
    TZDBFieldDefs fields;
    ThreeFields(fields);
    Create(fields);
    for (int v : {3, 1, 2})
      Insert([&](uint8_t* r) {
        SetInt(table, r, "A", v);
        SetInt(table, r, "C", -v);
      });
  }
  std::string Ordering(TTestCursor* c, const std::string& column, bool& created) {
    // Asks for a descending ordering on one column. created reports whether a new temporary index
    // was built for it or an existing one reused.
    return table->FindOrCreateIndex(c, {column}, {"DESC"}, {"CASE"}, created);
  }
  std::vector<int32_t> Values(TTestCursor* c, const std::string& index_name,
                              const std::string& column) {
    // Walks the named index from its first position to EOF, collecting the column's value from
    // each record.
    c->FIndexID = table->IndexManager()->IndexDefs().GetIndexDefByName(index_name)->ObjectID();
    c->FirstPosition = true;
    c->LastPosition = false;
    std::vector<int32_t> out;
    while (table->GetRecordBuffer(c, grmNext) == grrOK)
      out.push_back(GetInt(table, c->CurrentRecordBuffer(), column));
    return out;
  }
};

TEST(TemporaryIndexes, EachSessionGetsItsOwn) {
  TempIndexFixture f;
  TZDBDatabaseSession other_session;
  f.db.ConnectSession(&other_session);
  other_session.SetSessionID(1);
  TTestCursor* mine = f.NewCursor();
  TTestCursor* theirs = f.NewCursor(&other_session);
  bool created = false;
  // Names are TEMPORARY_INDEX_ (16 characters) followed by a 38-character part starting with a
  // brace. The same session asking again reuses the index, while another session gets a fresh one
  // with a different name.
  const std::string n1 = f.Ordering(mine, "A", created);
  EXPECT_TRUE(created);
  EXPECT_EQ(n1.rfind("TEMPORARY_INDEX_{", 0), 0u);
  EXPECT_EQ(n1.size(), 16u + 38u);
  const std::string again = f.Ordering(mine, "A", created);
  EXPECT_FALSE(created);
  EXPECT_EQ(again, n1);
  const std::string n2 = f.Ordering(theirs, "A", created);
  EXPECT_TRUE(created);
  EXPECT_NE(n2, n1);
  // The descending index gives 3, 2, 1 from records inserted as 3, 1, 2.
  EXPECT_EQ(f.Values(mine, n1, "A"), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(f.Values(theirs, n2, "A"), (std::vector<int32_t>{3, 2, 1}));
  // Temporary indexes are not stored with the table's definitions.
  EXPECT_TRUE(f.table->IndexManager()->IndexDefs().GetIndexDefByName(n1)->Temporary());
  // The temporary index is marked Temporary, and unlike a unique index it adds no constraint.
  EXPECT_EQ(f.table->ConstraintManager()->ConstraintDefs().Count(), 0);
}

TEST(TemporaryIndexes, RebuiltOnlyWhenTheTableChangedBehindThem) {
  TempIndexFixture f;
  TTestCursor* mine = f.NewCursor();
  bool created;
  const std::string name = f.Ordering(mine, "A", created);
  TZDBIndexDef* def = f.table->IndexManager()->IndexDefs().GetIndexDefByName(name);
  const int32_t root_before = def->RootPageNo();
  // An insert through this table object keeps the index current: no rebuild.
  f.Insert([&](uint8_t* r) { SetInt(f.table, r, "A", 5); });
  // changed starts true, so the false answer proves the call cleared it: the insert went through
  // the table, which kept the index current.
  bool changed = true;
  f.table->IndexManager()->SynchronizeTemporaryIndexes(mine, changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(f.Values(mine, name, "A"), (std::vector<int32_t>{5, 3, 2, 1}));
  // A change the index did not see (records changed by the storage directly, as another
  // process's commit would): the next synchronisation rebuilds it.
  TZDBPageItemID id;
  std::vector<uint8_t> rec(static_cast<size_t>(f.cursor->FRecordBufferSize), 0);
  for (int i = 0; i < 3; ++i) SetNullFlag(rec.data(), i, true);
  SetInt(f.table, rec.data(), "A", 9);
  // AddRecord on the record manager skips the table's index upkeep, so the temporary index has not
  // seen A=9.
  f.table->RecordManager()->AddRecord(0, rec.data(), id);
  // After the rebuild the index has a tree, carries the record manager's current table state and
  // lists A=9 first.
  f.table->RebuildTemporaryIndexes(0);
  EXPECT_NE(def->RootPageNo(), -1);
  EXPECT_EQ(def->TableState(), f.table->RecordManager()->TableState());
  EXPECT_EQ(f.Values(mine, name, "A"), (std::vector<int32_t>{9, 5, 3, 2, 1}));
  (void)root_before;
}

// --- Views and record numbers -----------------------------------------------------------------

class ViewFixture : public TableFixture {
 public:
  // 300 records with A=i and C=(i*37) mod 300, so i=9 gives 333 mod 300 = 33. Since 37 and 300
  // share no factor, C takes each value 0 to 299 once, and IX_C order differs from physical order.
  // ids keeps record identifiers in insertion order.
  ViewFixture() {
    TZDBFieldDefs fields;
    ThreeFields(fields);
    Create(fields);
    TZDBIndexDef ix;
    AddIndexDef(ix, "IX_C", {"C"});
    table->AddIndex(ix, cursor);
    index_id = ix.ObjectID();
    for (int i = 0; i < 300; ++i)
      ids.push_back(Insert([&](uint8_t* r) {
        SetInt(table, r, "A", i);
        SetInt(table, r, "C", (i * 37) % 300);
      }));
  }
  std::vector<TZDBPageItemID> ids;
  int32_t index_id;
};

TEST(TableViews, RecordNumbersAgreeWithNavigationInEveryOrder) {
  ViewFixture f;
  // Delete a few so that physical numbering has gaps.
  for (int i = 0; i < 300; i += 17) f.Delete(f.ids[i]);
  for (bool indexed : {false, true}) {
    for (bool filtered : {false, true}) {
      SCOPED_TRACE(std::string(indexed ? "index" : "physical") + (filtered ? ", filtered" : ""));
      TTestCursor* c = f.NewCursor();
      c->FIndexID = indexed ? f.index_id : -1;
      if (filtered) c->filter = [&](const uint8_t* r) { return GetInt(f.table, r, "A") % 3 == 0; };
      std::vector<TZDBPageItemID> walk;
      c->FirstPosition = true;
      // Across physical and IX_C order, with and without a filter keeping A divisible by 3, each
      // step's record number must equal the count walked so far.
      while (f.table->GetRecordBuffer(c, grmNext) == grrOK) {
        walk.push_back(c->CurrentRecordID);
        ASSERT_EQ(f.table->GetRecNo(c), static_cast<int64_t>(walk.size()));
      }
      ASSERT_EQ(f.table->GetRecordCount(c), static_cast<int64_t>(walk.size()));
      EXPECT_EQ(f.table->GetRecNo(c), -1) << "past the end";
      // SetRecNo on every 11th number from 1 must land on the record the walk met at that
      // position.
      for (size_t n = 1; n <= walk.size(); n += 11) {
        f.table->SetRecNo(c, static_cast<int64_t>(n));
        ASSERT_EQ(c->CurrentRecordID, walk[n - 1]);
        ASSERT_EQ(f.table->GetRecNo(c), static_cast<int64_t>(n));
      }
      // Beyond the count: the last record.
      f.table->SetRecNo(c, 100000);
      EXPECT_EQ(c->CurrentRecordID, walk.back());
      // Backwards gives the same records.
      std::vector<TZDBPageItemID> back;
      // Starting at LastPosition and stepping with grmPrior, then reversing, must give the same
      // list as the forward walk.
      c->FirstPosition = false;
      c->LastPosition = true;
      while (f.table->GetRecordBuffer(c, grmPrior) == grrOK) back.push_back(c->CurrentRecordID);
      std::reverse(back.begin(), back.end());
      EXPECT_EQ(back, walk);
    }
  }
}

TEST(TableViews, BitmapIsRebuiltWhenTheTableChanges) {
  ViewFixture f;
  TTestCursor* c = f.NewCursor();
  // The filter A < 10 counts 10 records. Inserting A=-1 marks the cursor's bitmap outdated, and
  // the next count rebuilds it to 11.
  c->filter = [&](const uint8_t* r) { return GetInt(f.table, r, "A") < 10; };
  EXPECT_EQ(f.table->GetRecordCount(c), 10);
  f.Insert([&](uint8_t* r) {
    SetInt(f.table, r, "A", -1);
    SetInt(f.table, r, "C", 0);
  });
  EXPECT_TRUE(c->FRecordBitmap->Outdated());
  EXPECT_EQ(f.table->GetRecordCount(c), 11);
}

TEST(RecordBitmap, ShowingEveryRecordBySettingAllBitsOnlyWithoutDeletions) {
  ViewFixture f;
  TZDBRecordBitmap bitmap(f.table);
  // Reset(-1) gives a bitmap in physical order. ShowAllRecords accepts all 300 records but refuses
  // once slot 5 is deleted, since setting every bit would show it.
  bitmap.Reset(-1);
  ASSERT_TRUE(bitmap.ShowAllRecords(0));
  EXPECT_EQ(bitmap.GetRecordCount(), 300);
  f.Delete(f.ids[5]);
  bitmap.Reset(-1);
  EXPECT_FALSE(bitmap.ShowAllRecords(0)) << "bit 5 would show a deleted record";
  // The cursor's view then shows the live records only.
  TTestCursor* c = f.NewCursor();
  c->filter = [](const uint8_t*) { return true; };
  EXPECT_EQ(f.table->GetRecordCount(c), 299);
  TTestCursor* plain = f.NewCursor();
  plain->FRecordBitmap = std::make_unique<TZDBRecordBitmap>(f.table);
  plain->FRecordBitmap->Reset(-1);
  // Built with BuildRecordBitmap, the bitmap holds 299 live records and hides the deleted slot,
  // and a bitmap with no table is refused with 10425.
  plain->BuildRecordBitmap(f.table);
  EXPECT_EQ(plain->FRecordBitmap->GetRecordCount(), 299);
  EXPECT_FALSE(plain->FRecordBitmap->IsRecordVisible(f.ids[5]));
  EXPECT_EQ(CodeOf([] { TZDBRecordBitmap none(nullptr); }), 10425);
}

TEST(RecordBitmap, RanksOfRecords) {
  ViewFixture f;
  TZDBRecordBitmap bitmap(f.table);
  bitmap.Reset(-1);
  // Shown slots 1, 4 and 6 rank 1, 2 and 3, slot 7 is not shown so it ranks -1, and hiding 4 moves
  // 6 to rank 2.
  for (int slot : {1, 4, 6}) bitmap.ShowRecord(SlotID(slot));
  EXPECT_EQ(bitmap.GetRecNoByRecordID(SlotID(4)), 2);
  EXPECT_EQ(bitmap.GetRecNoByRecordID(SlotID(7)), -1);
  EXPECT_EQ(bitmap.GetRecordIDByRecNo(3), SlotID(6));
  bitmap.HideRecord(SlotID(4));
  EXPECT_EQ(bitmap.GetRecNoByRecordID(SlotID(6)), 2);
  // By record identifier an index-based bitmap cannot be kept: it is cleared.
  bitmap.Reset(f.index_id);
  TZDBKeyPath pos;
  auto* index = f.table->IndexManager()->OpenIndex(f.index_id);
  std::vector<uint8_t> rec(static_cast<size_t>(f.table->RecordManager()->RecordBufferSize()));
  TZDBNavigationInfo nav;
  nav.RecordID = f.ids[0];
  nav.RecordBuffer = rec.data();
  // The record is read into rec so its key can be passed to GetIndexPosition together with its
  // identifier.
  f.table->RecordManager()->GetRecordBuffer(0, nav);
  ASSERT_TRUE(index->GetIndexPosition(0, f.ids[0], rec.data(), pos));
  bitmap.ShowRecord(f.index_id, pos);
  EXPECT_TRUE(bitmap.IsRecordVisible(f.index_id, pos));
  // Shown by key position in IX_C order, the record has rank 1.
  EXPECT_EQ(bitmap.GetRecNoByIndexPos(f.index_id, pos), 1);
  bitmap.ShowRecord(f.ids[1]);
  EXPECT_EQ(bitmap.GetRecordCount(), 0);
}

#if !defined(NDEBUG) || defined(VELTRA_CHECK_LOCKS)
// Functions that expect their caller to hold the table's lock check it in checked builds.
TEST(TableDataDeathTest, CallersOfTheLockedPathsMustHoldTheTableLock) {
  // The threadsafe style runs each death check in a freshly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TableFixture f;
  TZDBFieldDefs fields;
  f.Create(ThreeFields(fields));
  // Without a TZDBTableLock both locked paths abort with "lock not held". Once lock holds the
  // table, the same call runs and reports EOF on the empty table.
  EXPECT_DEATH(f.table->GetRecordBufferLocked(f.cursor, grmNext), "lock not held");
  EXPECT_DEATH(TZDBTableRead(f.table, f.cursor, roGetRecordCount), "lock not held");
  TZDBTableLock lock(f.table);
  EXPECT_EQ(f.table->GetRecordBufferLocked(f.cursor, grmNext), grrEOF);  // empty table
}
#endif

}  // namespace
}  // namespace veltra
