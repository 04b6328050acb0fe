// Filter text served by another index than the table's order: the view keeps its matches,
// sorted into the order, and steps along them. The walks here are checked against an
// unfiltered walk in the same order (which never uses the kept matches) through changes made
// between steps by another table component, by a rolled-back transaction and by another
// session, in both directions, with record numbers, and with the kept values cut short by a
// tiny memory budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>

#include "components_fixture.h"
#include "engine/components/table.h"
#include "engine/core/variant.h"
#include "engine/sql/cursor_filters.h"
#include "engine/tables/cursor.h"
#include "engine/tables/record_bitmap.h"

namespace veltra::components_test {
namespace {

std::string UniqueTable() {
  static std::atomic<int> n{0};
  return "SPESE_F" + std::to_string(++n);
}

constexpr int32_t kNullQty = -1;

class FilteredStepsTest : public ComponentsTest {
 protected:
  void SetUp() override {
    RegisterLocalCursorParsers();
    path_ = MakeFile("steps.zdb");
    db_ = NewDatabase("STEPS", path_);
    db_->Open();
    name_ = UniqueTable();
  }
  void TearDown() override {
    TZDBRecordBitmap::MatchValuesBudget = saved_budget_;
    TZDBCursor::MarkPassingAfter = saved_mark_after_;
  }

  std::unique_ptr<TZDBTable> NewTable(const std::string& session = "") {
    auto t = std::make_unique<TZDBTable>();
    const std::string& s = session.empty() ? session_ : session;
    if (!s.empty()) t->SetSessionName(s);
    t->SetDatabaseName("STEPS");
    t->SetTableName(name_);
    return t;
  }
  // ID autoincrement, SUP (indexed), QTY (indexed both ways, may be NULL), 240 rows with QTY
  // ties.
  void CreateAndFill(uint32_t seed) {
    auto t = NewTable();
    t->FieldDefs().Add("ID", ftAutoInc);
    t->FieldDefs().Add("SUP", ftString, 10);
    t->FieldDefs().Add("QTY", ftInteger);
    t->IndexDefs().Add("PK_ID", "ID", ixPrimary | ixUnique);
    t->IndexDefs().Add("IX_SUP", "SUP", 0);
    t->IndexDefs().Add("IX_QTY", "QTY", 0);
    t->IndexDefs().Add("IX_QTY_DOWN", "QTY", ixDescending);
    t->CreateTable();
    t->Open();
    rng_.seed(seed);
    for (int i = 0; i < 240; ++i) Append(*t, RandomSup(), RandomQty());
    t->Close();
  }
  std::string RandomSup() { return std::string(1, static_cast<char>('a' + rng_() % 4)); }
  int32_t RandomQty() { return rng_() % 9 == 0 ? kNullQty : static_cast<int32_t>(rng_() % 30); }
  static void Append(TZDBTable& t, const std::string& sup, int32_t qty) {
    t.Append();
    t.FieldByName("SUP")->SetAsString(sup);
    if (qty != kNullQty) t.FieldByName("QTY")->SetAsInteger(qty);
    t.Post();
  }
  static int32_t Id(TZDBTable& t) { return t.FieldByName("ID")->AsInteger(); }

  // The IDs with SUP = Sup in the order of the index named Index, from an unfiltered walk.
  std::vector<int32_t> Expected(const std::string& Index, const std::string& Sup) {
    auto t = NewTable();
    t->SetIndexName(Index);
    t->Open();
    std::vector<int32_t> ids;
    for (t->First(); !t->Eof(); t->Next())
      if (t->FieldByName("SUP")->AsString() == Sup) ids.push_back(Id(*t));
    t->Close();
    return ids;
  }
  static std::vector<int32_t> Walk(TZDBTable& t, bool Forward) {
    std::vector<int32_t> ids;
    if (Forward) {
      for (t.First(); !t.Eof(); t.Next()) ids.push_back(Id(t));
    } else {
      for (t.Last(); !t.Bof(); t.Prior()) ids.push_back(Id(t));
      std::reverse(ids.begin(), ids.end());
    }
    return ids;
  }
  // The steps left after the current record, in the walk's direction.
  static std::vector<int32_t> Rest(TZDBTable& t, bool Forward) {
    std::vector<int32_t> ids;
    for (;;) {
      Forward ? t.Next() : t.Prior();
      if (Forward ? t.Eof() : t.Bof()) break;
      ids.push_back(Id(t));
    }
    return ids;
  }
  // What the model says is left after Current in the walk's direction.
  static std::vector<int32_t> After(std::vector<int32_t> Order, int32_t Current, bool Forward) {
    if (!Forward) std::reverse(Order.begin(), Order.end());
    const auto at = std::find(Order.begin(), Order.end(), Current);
    return at == Order.end() ? std::vector<int32_t>{} : std::vector<int32_t>(at + 1, Order.end());
  }
  // Sets SUP and QTY of the record with the ID through a table in key order.
  static void Change(TZDBTable& w, int32_t id, const std::string& sup, int32_t qty) {
    ASSERT_TRUE(w.FindKey({Variant::FromInteger(id)}));
    w.Edit();
    w.FieldByName("SUP")->SetAsString(sup);
    if (qty == kNullQty)
      w.FieldByName("QTY")->Clear();
    else
      w.FieldByName("QTY")->SetAsInteger(qty);
    w.Post();
  }
  std::unique_ptr<TZDBTable> Filtered(const std::string& Index, const std::string& Sup) {
    auto t = NewTable();
    t->SetIndexName(Index);
    t->Open();
    t->SetFilter("SUP = '" + Sup + "'");
    t->SetFiltered(true);
    return t;
  }

  std::string path_;
  std::string session_;  // of the tables made without a session name ("" the default one)
  std::unique_ptr<TZDBDatabase> db_;
  std::string name_;
  std::mt19937 rng_;
  const size_t saved_budget_ = TZDBRecordBitmap::MatchValuesBudget;
  const int64_t saved_mark_after_ = TZDBCursor::MarkPassingAfter;
};

// Whole walks, record counts and numbers, then part of a walk, changes through another table
// (records leave the view, join it, move in the order, go, come), and the rest of the walk.
// With a budget of a few records the fill keeps the first matches and places the rest.
TEST_F(FilteredStepsTest, WalksInAnotherIndexOrderFollowChangesBetweenSteps) {
  CreateAndFill(17);
  auto w = NewTable();
  w->SetIndexFieldNames("ID");
  w->Open();
  int trial = 0;
  for (const size_t budget : {TZDBRecordBitmap::MatchValuesBudget.load(), size_t{100}}) {
    TZDBRecordBitmap::MatchValuesBudget = budget;
    for (const std::string index : {"IX_QTY", "PK_ID", "IX_QTY_DOWN"}) {
      for (const bool forward : {true, false}) {
        SCOPED_TRACE(index + (forward ? " forward" : " backward") + ", budget " +
                     std::to_string(budget));
        ++trial;
        auto t = Filtered(index, "b");
        std::vector<int32_t> order = Expected(index, "b");
        ASSERT_GT(order.size(), 20u);
        EXPECT_EQ(Walk(*t, true), order);
        EXPECT_EQ(Walk(*t, false), order);
        EXPECT_EQ(t->RecordCount(), static_cast<int64_t>(order.size()));

        // Part of the walk; its record number; the step after it.
        const size_t steps = 5 + rng_() % (order.size() / 2);
        std::vector<int32_t> way = order;
        if (!forward) std::reverse(way.begin(), way.end());
        forward ? t->First() : t->Last();
        for (size_t i = 1; i < steps; ++i) forward ? t->Next() : t->Prior();
        ASSERT_EQ(Id(*t), way[steps - 1]);
        const int64_t recno =
            forward ? static_cast<int64_t>(steps) : static_cast<int64_t>(order.size() - steps + 1);
        EXPECT_EQ(t->RecNo(), recno);
        forward ? t->Next() : t->Prior();
        ASSERT_EQ(Id(*t), way[steps]);
        const int32_t current = way[steps];

        // Ahead of the current record: one leaves the view, one goes, one moves in the
        // order; elsewhere a record joins the view and new ones come.
        std::vector<int32_t> ahead = After(order, current, forward);
        ASSERT_GE(ahead.size(), 3u);
        Change(*w, ahead[0], "c", RandomQty());
        ASSERT_TRUE(w->FindKey({Variant::FromInteger(ahead[1])}));
        w->Delete();
        Change(*w, ahead[2], "b", trial % 2 == 0 ? kNullQty : RandomQty());
        const std::vector<int32_t> others = Expected("PK_ID", "a");
        Change(*w, others[static_cast<size_t>(trial) % others.size()], "b", RandomQty());
        for (int i = 0; i < 3; ++i) Append(*w, i == 1 ? "d" : "b", RandomQty());

        EXPECT_EQ(Rest(*t, forward), After(Expected(index, "b"), current, forward));
        EXPECT_EQ(t->RecordCount(), static_cast<int64_t>(Expected(index, "b").size()));
      }
    }
  }
}

// A filter no index serves (LIKE '%b%') in an index order: after a few records tested one by
// one the walk keeps the passing records, in the order or, past the budget, as marks by
// record. Whole walks both ways, then part of a walk, changes, and the rest.
TEST_F(FilteredStepsTest, WholeWalksKeepTheirPassingRecordsThroughChanges) {
  CreateAndFill(53);
  TZDBCursor::MarkPassingAfter = 10;
  auto w = NewTable();
  w->SetIndexFieldNames("ID");
  w->Open();
  for (const size_t budget : {TZDBRecordBitmap::MatchValuesBudget.load(), size_t{100}})
    for (const std::string index : {"IX_QTY", "PK_ID"})
      for (const bool forward : {true, false}) {
        SCOPED_TRACE(index + (forward ? " forward" : " backward") + ", budget " +
                     std::to_string(budget));
        TZDBRecordBitmap::MatchValuesBudget = budget;
        auto t = NewTable();
        t->SetIndexName(index);
        t->Open();
        t->SetFilter("SUP LIKE '%b%'");
        t->SetFiltered(true);
        const std::vector<int32_t> order = Expected(index, "b");
        ASSERT_GT(order.size(), 30u);
        EXPECT_EQ(Walk(*t, forward), order);
        std::vector<int32_t> way = order;
        if (!forward) std::reverse(way.begin(), way.end());
        forward ? t->First() : t->Last();
        for (size_t i = 1; i < 20; ++i) forward ? t->Next() : t->Prior();
        const int32_t current = Id(*t);
        ASSERT_EQ(current, way[19]);
        const std::vector<int32_t> ahead = After(order, current, forward);
        Change(*w, ahead[1], "c", RandomQty());
        Change(*w, Expected("PK_ID", "a").front(), "b", RandomQty());
        Append(*w, "b", RandomQty());
        EXPECT_EQ(Rest(*t, forward), After(Expected(index, "b"), current, forward));
      }
}

// A step inside a transaction sees its changes; after the rollback the next steps show the
// records as they were.
TEST_F(FilteredStepsTest, StepsAfterARollbackShowTheRecordsAsTheyWere) {
  CreateAndFill(29);
  const std::vector<int32_t> before = Expected("IX_QTY", "b");
  auto t = Filtered("IX_QTY", "b");
  t->First();
  for (int i = 1; i < 6; ++i) t->Next();
  ASSERT_EQ(Id(*t), before[5]);

  auto w = NewTable();
  w->SetIndexFieldNames("ID");
  w->Open();
  db_->StartTransaction();
  for (size_t k = 7; k < before.size(); k += 3) Change(*w, before[k], "c", RandomQty());
  Append(*w, "b", 29);
  t->Next();
  const std::vector<int32_t> inside = Expected("IX_QTY", "b");
  ASSERT_EQ(Id(*t), After(inside, before[5], true).at(0));
  const int32_t current = Id(*t);
  db_->Rollback();

  EXPECT_EQ(Rest(*t, true), After(before, current, true));
  EXPECT_EQ(Walk(*t, false), before);
}

// Another session commits changes between two steps of a multi-user view.
TEST_F(FilteredStepsTest, StepsFollowChangesCommittedByAnotherSession) {
  db_->Close();
  db_.reset();
  TZDBSession sa, sb;
  sa.SetSessionName("SA");
  sb.SetSessionName("SB");
  auto da = NewDatabase("STEPS", path_, &sa);
  auto dbb = NewDatabase("STEPS", path_, &sb);
  da->SetMultiUser(true);
  dbb->SetMultiUser(true);
  db_ = std::move(da);
  session_ = "SA";
  CreateAndFill(41);
  const std::vector<int32_t> before = Expected("IX_QTY", "b");
  auto t = Filtered("IX_QTY", "b");
  t->First();
  for (int i = 1; i < 4; ++i) t->Next();
  const int32_t current = Id(*t);

  auto w = NewTable("SB");
  w->SetIndexFieldNames("ID");
  w->Open();
  const std::vector<int32_t> ahead = After(before, current, true);
  ASSERT_GE(ahead.size(), 2u);
  Change(*w, ahead[0], "a", RandomQty());
  Change(*w, ahead[1], "b", kNullQty);
  Append(*w, "b", 28);
  w->Close();

  EXPECT_EQ(Rest(*t, true), After(Expected("IX_QTY", "b"), current, true));
}

}  // namespace
}  // namespace veltra::components_test
