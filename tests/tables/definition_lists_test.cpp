// Definition lists: ownership, lookups, Assign, and finding an index for a list of columns.
#include <gtest/gtest.h>

#include "engine/tables/constraint_def.h"
#include "engine/tables/field_def.h"
#include "engine/tables/index_def.h"
#include "table_defs_test_util.h"

namespace veltra {
namespace {

using test_support::AddField;
using test_support::CodeOf;

TEST(DefinitionListTest, LookupsIgnoreCaseAndTakeTheFirstMatch) {
  TZDBFieldDefs defs;
  // Two names that differ only in case are added on purpose, so the lookups below show which one
  // wins.
  AddField(defs, "Prezzo", aftDouble)->SetObjectID(5);
  AddField(defs, "citt\xE0", aftInteger)->SetObjectID(6);  // "città" in code page 1252
  AddField(defs, "PREZZO", aftInteger)->SetObjectID(7);
  // The earlier of the two matches wins (position 0, ObjectID 5, not 7). A prefix or an unaccented
  // spelling gives -1, so the whole name must match.
  EXPECT_EQ(defs.GetDefNumberByName("prezzo"), 0);
  EXPECT_EQ(defs.GetFieldDefByName("pReZzO")->ObjectID(), 5);
  EXPECT_EQ(defs.GetDefNumberByName("CITT\xC0"), 1);  // "CITTÀ"
  EXPECT_EQ(defs.GetDefNumberByName("citta"), -1);
  EXPECT_EQ(defs.GetDefNumberByName("Prezz"), -1);
  EXPECT_EQ(defs.GetDefByName("nothing"), nullptr);
  // Lookup by object id gives the list position, and an unknown id gives nullptr.
  EXPECT_EQ(defs.GetDefNumberByObjectId(7), 2);
  EXPECT_EQ(defs.GetDefByObjectId(8), nullptr);
}

TEST(DefinitionListTest, InsertMoveDeleteAndSetDef) {
  TZDBIndexDefs defs;
  for (const char* name : {"a", "b", "c"}) defs.AddCreated()->SetName(name);
  auto names = [&] {
    std::string s;
    for (int32_t i = 0; i < defs.Count(); ++i) s += defs.GetIndexDef(i)->Name();
    return s;
  };
  // Move takes the entry at 0 and puts it at 2, so abc becomes bca. Insert then places d before
  // position 1.
  defs.Move(0, 2);
  EXPECT_EQ(names(), "bca");
  auto d = std::make_unique<TZDBIndexDef>();
  d->SetName("d");
  defs.Insert(1, std::move(d));
  EXPECT_EQ(names(), "bdca");
  // Deleting b leaves dca, and SetIndexDef replaces the entry at 2 (a) with e.
  defs.Delete(0);
  auto e = std::make_unique<TZDBIndexDef>();
  e->SetName("e");
  defs.SetIndexDef(2, std::move(e));
  EXPECT_EQ(names(), "dce");
  // Only three entries remain, so 3 is past the end. Out-of-range positions throw rather than
  // return null.
  EXPECT_THROW(defs.GetDef(3), Exception);
  EXPECT_THROW(defs.Delete(-1), Exception);
  // A list holds only its own kind.
  EXPECT_THROW(defs.InternalAdd(std::make_unique<TZDBFieldDef>()), Exception);
  defs.Clear();
  EXPECT_EQ(defs.Count(), 0);
}

TEST(DefinitionListTest, AssignCopiesAndRefusesDuplicates) {
  TZDBFieldDefs source;
  TZDBFieldDef* f = AddField(source, "num", aftAutoIncInteger);
  f->SetObjectID(3);
  f->SetAutoincIncrement(5);
  f->SetBLOBBlockSize(77);
  f->SetFieldNoReference(9);
  TZDBVariant v(bftSignedInt32);
  v.SetAsInteger(12);
  f->SetDefaultValue(v);
  AddField(source, "Note", aftString, 20);
  source.RecalcFieldOffsets();
  TZDBFieldDefs copy;
  // Assign copies every attribute, including computed memory offsets. The default value becomes a
  // separate object, not a shared one.
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 2);
  const TZDBFieldDef& c = *copy.GetFieldDef(0);
  EXPECT_EQ(c.ObjectID(), 3);
  EXPECT_EQ(c.AutoincIncrement(), 5);
  EXPECT_EQ(c.BLOBBlockSize(), 77);
  EXPECT_EQ(c.FieldNoReference(), 9);
  EXPECT_EQ(c.DefaultValue().AsInteger(), 12);
  EXPECT_NE(&c.DefaultValue(), &f->DefaultValue());
  EXPECT_EQ(copy.GetFieldDef(1)->MemoryOffset(), source.GetFieldDef(1)->MemoryOffset());

  // NOTE differs from Note only in case, and names compare without case, so the next Assign meets
  // a duplicate.
  AddField(source, "NOTE", aftInteger);
  try {
    copy.Assign(source);
    ADD_FAILURE();
  } catch (const EZDBException& e) {
    // The message carries the second spelling of the name and the native error code.
    EXPECT_EQ(e.Message(), "Duplicate field name NOTE - Native error: 10424");
  }
  EXPECT_EQ(copy.Count(), 2);  // built up to the duplicate

  // Unnamed constraints (named later by the table) are not duplicates of each other.
  TZDBConstraintDefs constraints;
  constraints.AddNotNull()->SetColumnName("a");
  constraints.AddNotNull()->SetColumnName("b");
  TZDBConstraintDefs constraint_copy;
  constraint_copy.Assign(constraints);
  EXPECT_EQ(constraint_copy.Count(), 2);
}

TEST(DefinitionListTest, ConstraintsAssignByTypeAndBaseListCannotCreate) {
  TZDBConstraintDefs source;
  TZDBConstraintDefCheck* check = source.AddCheck();
  check->SetName("chk");
  check->SetColumnObjectID(4);
  // Clear sets the value's type before the integer goes in. MinValue is left untouched and must
  // come through Assign as null.
  check->MaxValue().Clear(bftSignedInt32);
  check->MaxValue().SetAsInteger(99);
  TZDBConstraintDefPrimary* pk = source.AddPK();
  pk->SetName("pk");
  pk->AddColumn("id", 1);
  TZDBConstraintDefs copy;
  copy.Assign(source);
  // The copy keeps each entry's concrete type, as dynamic_cast shows.
  auto* check2 = dynamic_cast<TZDBConstraintDefCheck*>(copy.GetConstraintDef(0));
  ASSERT_NE(check2, nullptr);
  EXPECT_EQ(check2->ColumnObjectID(), 4);
  EXPECT_EQ(check2->MaxValue().AsInteger(), 99);
  EXPECT_TRUE(check2->MinValue().IsNull());
  auto* pk2 = dynamic_cast<TZDBConstraintDefPrimary*>(copy.GetConstraintDef(1));
  ASSERT_NE(pk2, nullptr);
  EXPECT_EQ(pk2->Columns().size(), 1u);

  // Assign fails on this plain base-class entry with code 30035.
  source.InternalAdd(std::make_unique<TZDBConstraintDef>(ctFK));
  EXPECT_EQ(CodeOf([&] { copy.Assign(source); }), 30035);

  // The base list has no maker of its own, so InternalAddCreated throws instead of adding.
  TZDBMetaObjectDefs base;
  try {
    base.InternalAddCreated();
    ADD_FAILURE();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.Message(),
              "The method 'InternalAddCreated' not overrided in class 'TZDBMetaObjectDefs' - "
              "Native error: 30339");
  }
}

TEST(IndexDefTest, AssignByNamesTakesExactEntries) {
  TZDBIndexDef def;
  // Each column takes the direction and case entries at its position. Matching is exact, so the
  // lowercase 'no_case' leaves the second column case-sensitive.
  def.AssignByNames({"a", "b", "c"}, {"DESC", "desc", "ASC"}, {"NO_CASE", "no_case", "CASE"});
  ASSERT_EQ(def.ColumnCount(), 3);
  EXPECT_TRUE(def.GetIndexColumn(0).Descending);
  EXPECT_FALSE(def.GetIndexColumn(1).Descending);  // only "DESC" exactly
  EXPECT_TRUE(def.GetIndexColumn(0).CaseInsensitive);
  EXPECT_FALSE(def.GetIndexColumn(1).CaseInsensitive);
  EXPECT_EQ(def.GetIndexColumn(2).MaxIndexedSize, 20);
  // An empty direction list fails with 10278. Lists of unequal nonzero length fail with 10279, and
  // the message names both lengths.
  EXPECT_EQ(CodeOf([&] { def.AssignByNames({"a"}, {}, {"CASE"}); }), 10278);
  try {
    def.AssignByNames({"a", "b"}, {"ASC", "ASC"}, {"CASE"});
    ADD_FAILURE();
  } catch (const EZDBException& e) {
    EXPECT_EQ(e.Message(), "Error - different list lengths. L1 = 2, L2 = 1 - Native error: 10279");
  }
  // Growing adds columns with empty names. Shrinking back to one keeps the first column's name.
  def.SetColumnCount(5);
  EXPECT_EQ(def.ColumnCount(), 5);
  EXPECT_EQ(def.GetIndexColumn(4).FieldName, "");
  def.SetColumnCount(1);
  EXPECT_EQ(def.GetIndexColumn(0).FieldName, "a");

  TZDBIndexDef copy;
  def.SetUnique(true);
  def.SetSessionID(4);
  def.SetTableState(8);
  // Assign carries the unique flag, session id, table state and column data into the copy.
  copy.Assign(def);
  EXPECT_TRUE(copy.Unique());
  EXPECT_EQ(copy.SessionID(), 4);
  EXPECT_EQ(copy.TableState(), 8);
  EXPECT_EQ(copy.GetIndexColumn(0).MaxIndexedSize, 20);
}

// Three fields and five indexes with known object ids, so FindIndex results can be checked by id.
class FindIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddField(fields, "A", aftString, 10);
    AddField(fields, "B", aftInteger);
    AddField(fields, "W", aftWideString, 5);
    Add(10, {"a", "b"}, {"ASC", "ASC"}, {"CASE", "CASE"});
    Add(11, {"B"}, {"DESC"}, {"NO_CASE"});
    Add(12, {"B"}, {"ASC"}, {"NO_CASE"});
    Add(13, {"A"}, {"ASC"}, {"NO_CASE"});
    Add(14, {"W"}, {"ASC"}, {"CASE"}, /*temporary, of session*/ 3);
  }

  // A non-negative temp_session makes the index temporary and ties it to that session.
  void Add(int32_t id, const std::vector<std::string>& names, const std::vector<std::string>& dirs,
           const std::vector<std::string>& cases, int32_t temp_session = -1) {
    TZDBIndexDef* def = indexes.AddCreated();
    def->SetObjectID(id);
    def->SetName("ix" + std::to_string(id));
    def->AssignByNames(names, dirs, cases);
    if (temp_session >= 0) {
      def->SetTemporary(true);
      def->SetSessionID(temp_session);
    }
  }

  // FindIndex takes pointers to the lists, so the copies here supply them. It returns the object
  // id of the index that fits, or -1.
  int32_t Find(std::vector<std::string> names, std::vector<std::string> dirs,
               std::vector<std::string> cases, int32_t session = 0) {
    return indexes.FindIndex(&names, &dirs, &cases, session, fields);
  }

  TZDBFieldDefs fields;
  TZDBIndexDefs indexes;
};

TEST_F(FindIndexTest, MatchesByPrefixDirectionAndCase) {
  struct Case {
    std::vector<std::string> names, dirs, cases;
    int32_t session;
    int32_t expected;
  };
  // Field names match without case ('a' finds A). Where several indexes fit, the first in list
  // order is returned: A with no direction or case fits both 10 and 13 and gives 10. The last row
  // fails because index 14 is not case-insensitive.
  const Case cases[] = {
      {{"A"}, {"ASC"}, {"CASE"}, 0, 10},  // prefix of (A, B)
      {{"a", "B"}, {"ASC", "ASC"}, {"CASE", "CASE"}, 0, 10},
      {{"A", "B", "C"}, {"", "", ""}, {"", "", ""}, 0, -1},  // longer than every index
      {{"A"}, {"DESC"}, {""}, 0, -1},
      {{"A"}, {"ASC"}, {"NO_CASE"}, 0, 13},
      {{"A"}, {""}, {""}, 0, 10},            // other entries impose nothing
      {{"B"}, {"DESC"}, {"CASE"}, 0, 11},    // CASE on an integer accepts a case-insensitive one
      {{"B"}, {"ASC"}, {"NO_CASE"}, 0, 12},  // NO_CASE needs the flag whatever the type
      {{"B"}, {"ASC"}, {"CASE"}, 0, 12},
      {{"W"}, {"ASC"}, {"CASE"}, 0, -1},  // another session's temporary index
      {{"W"}, {"ASC"}, {"CASE"}, 3, 14},
      {{"w"}, {"ASC"}, {"NO_CASE"}, 3, -1},
  };
  for (const Case& c : cases) {
    // The first entry of each list and the session go into the failure message, so a failing row
    // can be told apart.
    EXPECT_EQ(Find(c.names, c.dirs, c.cases, c.session), c.expected)
        << c.names[0] << " " << c.dirs[0] << " " << c.cases[0] << " session " << c.session;
  }
  std::vector<std::string> names{"A"}, dirs{"ASC"}, cases1{"CASE"};
  // IsIndexExists gives a yes or no for the same lists; here index 10 fits.
  EXPECT_TRUE(indexes.IsIndexExists(&names, &dirs, &cases1, 0, fields));
}

TEST_F(FindIndexTest, MissingAndMismatchedLists) {
  std::vector<std::string> one{"A"}, two{"A", "B"};
  // Each null list has its own code, in the order names, directions, cases.
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(nullptr, &one, &one, 0, fields); }), 10389);
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(&one, nullptr, &one, 0, fields); }), 10390);
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(&one, &one, nullptr, 0, fields); }), 10391);
  // A direction or case list whose length differs from the name list gets a separate code for
  // each.
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(&one, &two, &one, 0, fields); }), 10276);
  EXPECT_EQ(CodeOf([&] { indexes.FindIndex(&one, &one, &two, 0, fields); }), 10277);
}

}  // namespace
}  // namespace veltra
