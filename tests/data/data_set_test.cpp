/*
 * Tests of the in-memory dataset driven through its public calls, each building its own dataset,
 * mostly with MakeGoods, and checking state, position, field values, event logs and exact error
 * messages after each step. The tests cover moving and Bof/Eof, the post or cancel that a move
 * forces on a pending edit, where insert, append, cancel and delete leave the position, event
 * order, post errors, and read-only refusals. A link subclass records how a buffer window of a set
 * size slides as the active record moves. Later tests cover bookmarks, filters, calculated and
 * lookup fields, Locate and Lookup, and failed or closed datasets.
 */
#include <gtest/gtest.h>

#include "data/data_set_test_util.h"
#include "platform/data/data_link.h"
#include "platform/data/data_source.h"
#include "platform/data/db_error.h"
#include "platform/data/numeric_fields.h"
#include "platform/data/string_fields.h"

namespace veltra::test_support {
namespace {

// Edit on an empty dataset starts an insert, so the record is new and has no record number yet:
// RecNo reports -1.
TEST(DataSetTest, OpenEmptyIsBofAndEofAndEditInserts) {
  auto ds = MakeGoods(0);
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->Eof());
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_EQ(ds->RecordCount(), 0);
  EXPECT_TRUE(ds->FieldByName("Name")->IsNull());

  ds->Edit();  // nothing to edit: a new record begins
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_EQ(ds->RecNo(), -1);
  ds->FieldByName("Name")->SetAsString("x");
  ds->Close();  // the pending insert is dropped
  ds->Open();
  // A count of 0 after Close and Open shows that the pending insert was never stored.
  EXPECT_EQ(ds->RecordCount(), 0);
  EXPECT_TRUE(ds->Bof() && ds->Eof());

  // First on an empty dataset cancels an untouched insert and stays empty.
  ds->Edit();
  // First is a move. A move leaves the insert, and since no field was set, the record is cancelled
  // rather than posted.
  ds->First();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_TRUE(ds->Bof() && ds->Eof());
}

// Bof holds while on the first record after open, but Eof is set only by trying to move past the
// last record. Reaching the last record is not enough.
TEST(DataSetTest, BofAndEofFollowTheMoves) {
  auto ds = MakeGoods(3);
  EXPECT_TRUE(ds->Bof());
  EXPECT_FALSE(ds->Eof());
  EXPECT_EQ(CurrentId(*ds), 1);

  ds->Next();
  EXPECT_FALSE(ds->Bof());
  ds->Next();
  EXPECT_EQ(CurrentId(*ds), 3);
  EXPECT_FALSE(ds->Eof()) << "reaching the last record does not set Eof";
  // MoveBy(1) on the last record moves nothing, returns 0 and sets Eof. Repeating it at Eof also
  // returns 0.
  EXPECT_EQ(ds->MoveBy(1), 0);
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(CurrentId(*ds), 3);
  EXPECT_EQ(ds->MoveBy(1), 0);

  ds->Prior();
  EXPECT_FALSE(ds->Eof());
  EXPECT_EQ(CurrentId(*ds), 2);
  // From record 2, MoveBy(-5) can step back only once, so it returns -1 and sets Bof.
  EXPECT_EQ(ds->MoveBy(-5), -1);
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(CurrentId(*ds), 1);

  ds->Last();
  EXPECT_TRUE(ds->Eof());
  EXPECT_FALSE(ds->Bof());
  EXPECT_EQ(CurrentId(*ds), 3);
  // RecNo counts from 1, so on the last of 3 records it equals RecordCount.
  EXPECT_EQ(ds->RecNo(), ds->RecordCount());

  ds->First();
  // From the first of 3 records, MoveBy(10) moves only 2 and reports 2.
  EXPECT_EQ(ds->MoveBy(10), 2);
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(WalkIds(*ds), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(ds->Eof());
}

// Modified tracks whether a field was set during the edit. Next cancels an edit that is not
// modified and posts one that is, which the AfterCancel and AfterPost log shows.
TEST(DataSetTest, MovingPostsAModifiedRecordAndCancelsAnUntouchedOne) {
  auto ds = MakeGoods(3);
  std::vector<std::string> log;
  ds->AfterPost = [&](TDataSet*) { log.push_back("post"); };
  ds->AfterCancel = [&](TDataSet*) { log.push_back("cancel"); };

  ds->Edit();
  EXPECT_FALSE(ds->Modified());
  ds->Next();
  EXPECT_EQ(log, std::vector<std::string>{"cancel"});

  ds->Edit();
  ds->FieldByName("Name")->SetAsString("changed");
  EXPECT_TRUE(ds->Modified());
  ds->Next();
  EXPECT_EQ(log, (std::vector<std::string>{"cancel", "post"}));
  ds->Prior();
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "changed");

  // Close drops the edit.
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("lost");
  // Close discards the pending "lost" value. After reopening, one Next reaches record 2 again,
  // which still holds the posted "changed".
  ds->Close();
  ds->Open();
  ds->Next();
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "changed");
}

TEST(DataSetTest, InsertAppendCancelAndDeleteKeepThePlace) {
  auto ds = MakeGoods(3);
  ds->Next();  // on 2
  // Insert on record 2 puts the new record before it, giving the order 1, 10, 2, 3, and makes the
  // new record current.
  ds->Insert();
  EXPECT_EQ(ds->State(), dsInsert);
  ds->FieldByName("ID")->SetAsInteger(10);
  ds->FieldByName("Name")->SetAsString("ins");
  ds->Post();
  EXPECT_EQ(CurrentId(*ds), 10);
  EXPECT_EQ(WalkIds(*ds), (std::vector<int>{1, 10, 2, 3}));

  ds->First();
  ds->Next();
  ds->Next();  // on 2
  ds->Insert();
  ds->Cancel();
  EXPECT_EQ(CurrentId(*ds), 2) << "cancelling an insert returns to the record it displaced";

  // Append places the new record past the last one, so Eof is already true before it is posted.
  ds->Append();
  EXPECT_TRUE(ds->Eof());
  ds->FieldByName("ID")->SetAsInteger(20);
  ds->FieldByName("Name")->SetAsString("app");
  ds->Post();
  EXPECT_EQ(CurrentId(*ds), 20);
  ds->Append();
  // A cancelled append leaves the last stored record, here 20, current.
  ds->Cancel();
  EXPECT_EQ(CurrentId(*ds), 20);

  ds->First();
  ds->Next();
  ds->Delete();  // 10 goes, its successor becomes current
  EXPECT_EQ(CurrentId(*ds), 2);
  ds->Last();
  ds->Delete();  // the last goes, the one before it becomes current
  EXPECT_EQ(CurrentId(*ds), 3);
  // Deleting the last record moves back one, and Eof is not set.
  EXPECT_FALSE(ds->Eof());
  EXPECT_EQ(WalkIds(*ds), (std::vector<int>{1, 2, 3}));

  // Deleting everything leaves an empty dataset at both ends.
  ds->First();
  while (!ds->IsEmpty()) ds->Delete();
  EXPECT_TRUE(ds->Bof() && ds->Eof());
  // Delete on an empty browse dataset throws.
  EXPECT_THROW(ds->Delete(), EDatabaseError);
  // Delete in insert state only cancels the insert.
  ds->Insert();
  ds->Delete();
  EXPECT_EQ(ds->State(), dsBrowse);
  // A StoredCount of 0 confirms that the cancelled insert stored nothing.
  EXPECT_EQ(ds->StoredCount(), 0u);
}

TEST(DataSetTest, EventsComeInTheirOrder) {
  auto ds = MakeGoods(2);
  std::vector<std::string> log;
  // The inner handler captures name by value because it is called long after note returns. It
  // appends to log by reference.
  auto note = [&](const char* name) { return [&log, name](TDataSet*) { log.push_back(name); }; };
  ds->BeforeEdit = note("BeforeEdit");
  ds->AfterEdit = note("AfterEdit");
  ds->BeforePost = note("BeforePost");
  ds->AfterPost = note("AfterPost");
  ds->BeforeInsert = note("BeforeInsert");
  ds->AfterInsert = note("AfterInsert");
  ds->OnNewRecord = note("OnNewRecord");
  ds->BeforeCancel = note("BeforeCancel");
  ds->AfterCancel = note("AfterCancel");
  ds->BeforeDelete = note("BeforeDelete");
  ds->AfterDelete = note("AfterDelete");
  ds->BeforeScroll = note("BeforeScroll");
  ds->AfterScroll = note("AfterScroll");
  ds->BeforeClose = note("BeforeClose");
  ds->AfterClose = note("AfterClose");

  ds->Edit();
  ds->FieldByName("Name")->SetAsString("e");
  ds->Post();
  ds->Insert();
  ds->Cancel();
  ds->Delete();
  ds->Close();
  // Edit and Post fire no scroll events. Insert wraps OnNewRecord and AfterInsert between
  // BeforeScroll and AfterScroll. Cancelling the insert fires no scroll. Delete fires BeforeScroll
  // inside BeforeDelete/AfterDelete, and AfterScroll comes last.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "BeforeEdit", "AfterEdit", "BeforePost", "AfterPost", "BeforeInsert",
                     "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforeCancel",
                     "AfterCancel", "BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll",
                     "BeforeClose", "AfterClose"}));
}

TEST(DataSetTest, FailedPostKeepsTheEditAndErrorEventsDecide) {
  auto ds = MakeGoods(2);
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(9);
  try {
    // Name is required in MakeGoods, so a post with only ID set fails with the field's message and
    // the insert stays pending.
    ds->Post();
    FAIL() << "a required field without value was posted";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'Name' must have a value");
  }
  EXPECT_EQ(ds->State(), dsInsert);
  ds->FieldByName("Name")->SetAsString("ok");

  // FailNextPost makes the next post fail. With no OnPostError handler the error reaches the
  // caller and the state stays insert.
  ds->FailNextPost = true;
  EXPECT_THROW(ds->Post(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsInsert);

  int calls = 0;
  // Setting the action to daRetry makes Post try again, and the second try succeeds. That gives 2
  // original rows plus this one: 3 stored.
  ds->OnPostError = [&](TDataSet*, EDatabaseError&, TDataAction& action) {
    ++calls;
    action = daRetry;
  };
  ds->FailNextPost = true;
  ds->Post();  // refused once, then retried
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->StoredCount(), 3u);

  // With daAbort the failure surfaces as EAbort instead, and the edit is kept.
  ds->OnPostError = [&](TDataSet*, EDatabaseError&, TDataAction& action) { action = daAbort; };
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("z");
  ds->FailNextPost = true;
  EXPECT_THROW(ds->Post(), EAbort);
  EXPECT_EQ(ds->State(), dsEdit);
  ds->Cancel();

  // With ReadOnly set, Edit throws and leaves browse state. Field writes and Post are refused too.
  ds->ReadOnly = true;
  try {
    ds->Edit();
    FAIL() << "a read-only dataset went into edit state";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot modify a read-only dataset");
  }
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_THROW(ds->FieldByName("Name")->SetAsString("x"), EDatabaseError);
  EXPECT_THROW(ds->Post(), EDatabaseError);
}

// A link with a window of its own, recording how its rows moved.
class WindowLink : public TDataLink {
 public:
  // Each distance passed to DataSetScrolled, in call order.
  std::vector<int> scrolls;
  // Number of DataSetChanged calls.
  int changes = 0;

 protected:
  void DataSetScrolled(int distance) override { scrolls.push_back(distance); }
  void DataSetChanged() override { ++changes; }
};

// Makes each window row active in turn to read its ID, then restores the active row so the current
// record is unchanged.
std::vector<int> RowIds(TDataSet& ds, WindowLink& link) {
  std::vector<int> ids;
  const int active = link.ActiveRecord();
  for (int row = 0; row < link.RecordCount(); ++row) {
    link.SetActiveRecord(row);
    ids.push_back(CurrentId(ds));
  }
  link.SetActiveRecord(active);
  return ids;
}

TEST(DataSetTest, BufferWindowFollowsTheActiveRecord) {
  auto ds = MakeGoods(6);
  TDataSource source;
  source.SetDataSet(ds.get());
  WindowLink link;
  // The buffer count is set before attaching. The check below shows the dataset adopts 3 once the
  // link is connected.
  link.SetBufferCount(3);
  link.SetDataSource(&source);
  EXPECT_EQ(ds->BufferCount(), 3);
  EXPECT_EQ(RowIds(*ds, link), (std::vector<int>{1, 2, 3}));

  // Moving within the window only changes the active row; the link records a scroll of 0.
  ds->MoveBy(2);
  EXPECT_EQ(link.ActiveRecord(), 2);
  EXPECT_EQ(link.scrolls, std::vector<int>{0});
  ds->Next();  // past the window: it slides by one
  EXPECT_EQ(RowIds(*ds, link), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(link.ActiveRecord(), 2);
  EXPECT_EQ(link.scrolls.back(), 1);
  EXPECT_EQ(CurrentId(*ds), 4);

  // Last fills the window so that it ends at the final record, with the active record in the
  // bottom row.
  ds->Last();
  EXPECT_EQ(RowIds(*ds, link), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(link.ActiveRecord(), 2);
  // From 6, moving back 3 lands on 3, which is above the window top of 4. The window slides by -1
  // to 3, 4, 5, and record 3 becomes row 0.
  ds->MoveBy(-3);
  EXPECT_EQ(RowIds(*ds, link), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(link.ActiveRecord(), 0);
  EXPECT_EQ(link.scrolls.back(), -1);

  // Resync keeps the active record in its row and the window filled around it.
  ds->Next();
  // After Next the active record is 4 in row 1. Refresh keeps it there with 3 and 5 around it.
  ds->Refresh();
  EXPECT_EQ(CurrentId(*ds), 4);
  EXPECT_EQ(RowIds(*ds, link), (std::vector<int>{3, 4, 5}));

  // Editing another row and moving posts it; the window shows the stored value.
  ds->Edit();
  ds->FieldByName("Name")->SetAsString("four");
  // Next posts "four" to record 4 and lands on 5 in row 2. Row 1 is then read to see the stored
  // value, and row 2 is restored.
  ds->Next();
  link.SetActiveRecord(1);
  EXPECT_EQ(ds->FieldByName("Name")->AsString(), "four");
  link.SetActiveRecord(2);

  // A new record takes the active row of a full window and pushes the rest down.
  EXPECT_EQ(RowIds(*ds, link), (std::vector<int>{3, 4, 5}));
  ds->Insert();
  // The new record reads ID 0 since nothing is set yet. It takes row 2, and 5 drops out of the
  // 3-row window.
  EXPECT_EQ(RowIds(*ds, link), (std::vector<int>{3, 4, 0}));
  ds->Cancel();
  EXPECT_EQ(RowIds(*ds, link), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(CurrentId(*ds), 5);
  ds->Insert();
  ds->FieldByName("ID")->SetAsInteger(45);
  ds->FieldByName("Name")->SetAsString("x");
  ds->Post();
  // The posted 45 sits in row 2, with 5 pushed below the window.
  EXPECT_EQ(RowIds(*ds, link), (std::vector<int>{3, 4, 45}));
  ds->Next();
  // Next reaches 5, so the window slides by one to 4, 45, 5.
  EXPECT_EQ(RowIds(*ds, link), (std::vector<int>{4, 45, 5}));
  ds->Append();
  // Append jumps the window to the end: the last two stored records, 5 and 6, plus the empty new
  // row, with Eof set.
  EXPECT_EQ(RowIds(*ds, link), (std::vector<int>{5, 6, 0}));
  EXPECT_TRUE(ds->Eof());
  ds->Cancel();
  // After the cancel, 6 is current in the bottom row and the window refills upward with 45 and 5.
  EXPECT_EQ(RowIds(*ds, link), (std::vector<int>{45, 5, 6}));
  EXPECT_EQ(CurrentId(*ds), 6);
  ds->Delete();
  // Deleting 6 makes 5 current, and the window again fills upward from it.
  EXPECT_EQ(RowIds(*ds, link), (std::vector<int>{4, 45, 5}));
  EXPECT_EQ(CurrentId(*ds), 5);

  // A smaller window keeps the active record.
  link.SetBufferCount(1);
  // The dataset's buffer count follows the link down to 1, and the current record does not change.
  EXPECT_EQ(ds->BufferCount(), 1);
  EXPECT_EQ(CurrentId(*ds), 5);
  ds->Prior();
  EXPECT_EQ(CurrentId(*ds), 45);
  link.SetDataSource(nullptr);
}

TEST(DataSetTest, BookmarksReturnToTheirRecord) {
  auto ds = MakeGoods(5);
  ds->MoveBy(3);
  TBookmark mark = ds->GetBookmark();
  // Only the size of the bookmark is checked; its bytes are opaque to the test.
  ASSERT_EQ(mark.size(), 8u);
  ds->First();
  ds->GotoBookmark(mark);
  EXPECT_EQ(CurrentId(*ds), 4);
  EXPECT_TRUE(ds->BookmarkValid(mark));
  TBookmark first;
  ds->First();
  first = ds->GetBookmark();
  // A negative result means the first bookmark's record comes before mark's.
  EXPECT_LT(ds->CompareBookmarks(first, mark), 0);

  ds->GotoBookmark(mark);
  ds->Delete();
  // Once record 4 is deleted its bookmark is invalid and going to it throws. The delete already
  // made 5 current.
  EXPECT_FALSE(ds->BookmarkValid(mark));
  EXPECT_THROW(ds->GotoBookmark(mark), EDatabaseError);
  EXPECT_EQ(CurrentId(*ds), 5) << "a failed GotoBookmark leaves the position";

  ds->Insert();
  EXPECT_TRUE(ds->GetBookmark().empty()) << "a record not yet posted has no bookmark";
  ds->Cancel();
}

TEST(DataSetTest, FilterRecordRestrictsTheViewAndFindUsesIt) {
  auto ds = MakeGoods(6);
  // Setting the handler alone does not filter: RecordCount still sees all 6. The Find calls apply
  // the handler anyway.
  ds->SetOnFilterRecord(
      [](TDataSet* d, bool& accept) { accept = d->FieldByName("ID")->AsInteger() % 2 == 0; });
  EXPECT_EQ(ds->RecordCount(), 6);
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_EQ(CurrentId(*ds), 2);
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(CurrentId(*ds), 4);
  EXPECT_TRUE(ds->FindLast());
  EXPECT_EQ(CurrentId(*ds), 6);
  // FindNext past the last even ID returns false and clears Found.
  EXPECT_FALSE(ds->FindNext());
  EXPECT_FALSE(ds->Found());

  // With Filtered on, only even IDs are in view, and RecNo counts within that view, so the last is
  // 3.
  ds->SetFiltered(true);
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_EQ(WalkIds(*ds), (std::vector<int>{2, 4, 6}));
  ds->Last();
  EXPECT_EQ(ds->RecNo(), 3);

  // A filter that throws: the error goes to the application handler, the record stays in view.
  std::vector<std::string> errors;
  // Captures the messages of errors raised inside the filter. It is cleared at the end so that no
  // handler referring to this local vector stays installed.
  SetApplicationExceptionHandler([&](const std::exception& e) { errors.push_back(e.what()); });
  ds->SetOnFilterRecord([](TDataSet* d, bool& accept) {
    if (d->FieldByName("ID")->AsInteger() == 3) throw EDatabaseError("filter failed");
    accept = d->FieldByName("ID")->AsInteger() % 2 == 0;
  });
  ds->First();
  // ID 3 throws instead of deciding, and it appears in the walk, while the odd IDs 1 and 5 are
  // still filtered out.
  EXPECT_EQ(WalkIds(*ds), (std::vector<int>{2, 3, 4, 6}));
  SetApplicationExceptionHandler(nullptr);
  EXPECT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "filter failed");

  ds->SetFiltered(false);
  EXPECT_EQ(ds->RecordCount(), 6);
}

TEST(DataSetTest, CalculatedAndLookupFieldsAreComputedPerRecord) {
  TMemoryDataSet suppliers({{"Code", ftInteger, 0, false}, {"Title", ftString, 12, false}});
  suppliers.Open();
  suppliers.AppendRecord({Variant::FromInteger(1), Variant::FromString("Uno")});
  suppliers.AppendRecord({Variant::FromInteger(2), Variant::FromString("Due")});

  TMemoryDataSet orders({{"ID", ftInteger, 0, false}, {"Price", ftFloat, 0, false}});
  // The field defs are read and data fields created by hand, so that the calculated and lookup
  // fields can be added next to them before Open.
  orders.FieldDefs().Update();
  for (int i = 0; i < orders.FieldDefs().Count(); ++i) orders.FieldDefs()[i]->CreateField(&orders);
  auto doubled = std::make_unique<TFloatField>();
  doubled->SetFieldName("Doubled");
  doubled->SetFieldKind(fkCalculated);
  orders.Fields().Add(std::move(doubled));
  auto title = std::make_unique<TStringField>(12);
  title->SetFieldName("Supplier");
  title->SetFieldKind(fkLookup);
  // For each order, the lookup finds the supplier whose Code equals the order's ID and shows its
  // Title.
  title->SetLookupDataSet(&suppliers);
  title->SetKeyFields("ID");
  title->SetLookupKeyFields("Code");
  title->SetLookupResultField("Title");
  orders.Fields().Add(std::move(title));
  int calcs = 0;
  // Counts its calls so the test can see a recomputation. It leaves Doubled null when Price is
  // null.
  orders.OnCalcFields = [&](TDataSet* d) {
    ++calcs;
    if (!d->FieldByName("Price")->IsNull()) {
      d->FieldByName("Doubled")->SetAsFloat(d->FieldByName("Price")->AsFloat() * 2);
    }
  };
  orders.Open();
  // The two non-data fields need calculated storage, so its size is above 0 once open.
  EXPECT_GT(orders.CalcFieldsSize(), 0);
  orders.AppendRecord({Variant::FromInteger(2), Variant::FromDouble(1.25)});
  orders.AppendRecord({Variant::FromInteger(7), Variant::FromDouble(3)});
  orders.First();
  EXPECT_DOUBLE_EQ(orders.FieldByName("Doubled")->AsFloat(), 2.5);
  EXPECT_EQ(orders.FieldByName("Supplier")->AsString(), "Due");
  orders.Next();
  EXPECT_DOUBLE_EQ(orders.FieldByName("Doubled")->AsFloat(), 6);
  // No supplier has Code 7, so the lookup result is null.
  EXPECT_TRUE(orders.FieldByName("Supplier")->IsNull()) << "no supplier 7";

  // A calculated field is not written outside the calculation, and recomputes on change.
  orders.Edit();
  // Writing a calculated field outside OnCalcFields throws.
  EXPECT_THROW(orders.FieldByName("Doubled")->SetAsFloat(1), EDatabaseError);
  int before = calcs;
  // Changing Price during the edit reruns the calculation: 10 × 2 = 20.
  orders.FieldByName("Price")->SetAsFloat(10);
  EXPECT_GT(calcs, before);
  EXPECT_DOUBLE_EQ(orders.FieldByName("Doubled")->AsFloat(), 20);
  // Changing ID to 1 re-resolves the lookup to supplier 1's Title.
  orders.FieldByName("ID")->SetAsInteger(1);
  EXPECT_EQ(orders.FieldByName("Supplier")->AsString(), "Uno");
  orders.Post();
  EXPECT_DOUBLE_EQ(orders.FieldByName("Doubled")->AsFloat(), 20);

  // Lookup computes the calculated fields of the record it finds.
  std::vector<Variant> found = orders.Lookup("ID", {Variant::FromInteger(2)}, "Doubled;Supplier");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_DOUBLE_EQ(found[0].AsDouble(), 2.5);
  EXPECT_EQ(found[1].AsString(), "Due");
  EXPECT_TRUE(orders.Lookup("ID", {Variant::FromInteger(7)}, "Doubled")[0].IsNull())
      << "the record with 7 was changed to 1";
  orders.Close();
  suppliers.Close();
}

TEST(DataSetTest, LocateAndLookupByFieldValues) {
  auto ds = MakeGoods(4);
  EXPECT_TRUE(ds->Locate("Name", {Variant::FromString("n3")}, 0));
  EXPECT_EQ(CurrentId(*ds), 3);
  // Matching is case-sensitive by default, so "N2" misses "n2" and the position stays on 3.
  EXPECT_FALSE(ds->Locate("Name", {Variant::FromString("N2")}, 0));
  EXPECT_EQ(CurrentId(*ds), 3) << "a failed Locate does not move";
  EXPECT_TRUE(ds->Locate("Name", {Variant::FromString("N2")}, loCaseInsensitive));
  EXPECT_EQ(CurrentId(*ds), 2);
  // With loPartialKey, ID 4 must match and Name need only start with "n".
  EXPECT_TRUE(
      ds->Locate("ID;Name", {Variant::FromInteger(4), Variant::FromString("n")}, loPartialKey));
  EXPECT_EQ(CurrentId(*ds), 4);

  ds->First();
  // Name "n3" and Price 3 × 1.5 = 4.5 come back in the requested order without moving.
  std::vector<Variant> v = ds->Lookup("ID", {Variant::FromInteger(3)}, "Name;Price");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].AsString(), "n3");
  EXPECT_DOUBLE_EQ(v[1].AsDouble(), 4.5);
  EXPECT_EQ(CurrentId(*ds), 1) << "Lookup does not move";
  // An unmatched key gives one null per requested field.
  v = ds->Lookup("ID", {Variant::FromInteger(99)}, "Name");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(v[0].IsNull());
}

// The walk a ledger window makes at start-up: edit the last record, walk from the first
// summing a price, take the record number at the end as the count.
TEST(DataSetTest, LedgerStartUpWalk) {
  TMemoryDataSet ds({{"num", ftAutoInc},
                     {"DataOrd", ftDate, 0, true},
                     {"Prezzo", ftFloat},
                     {"delta2", ftSmallint}});
  ds.Open();
  ds.Last();
  ds.Edit();
  EXPECT_EQ(ds.State(), dsInsert) << "editing an empty table begins a new record";
  ds.Edit();
  // An untouched insert is cancelled by the move, so the table stays empty and at Eof.
  ds.First();  // the untouched new record is dropped
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_TRUE(ds.Eof());
  // A null date has empty Text and reads as 0 through AsDateTime.
  EXPECT_EQ("Dal " + ds.FieldByName("DataOrd")->Text(), "Dal ");
  EXPECT_EQ(ds.FieldByName("DataOrd")->AsDateTime(), 0.0);

  for (int i = 1; i <= 3; ++i) {
    ds.AppendRecord({Variant::FromInteger(i),
                     Variant::FromString("0" + std::to_string(i) + "/02/2014"),
                     Variant::FromDouble(i * 10 + 0.5), Variant::Null()});
  }
  static_cast<TFloatField*>(ds.FieldByName("Prezzo"))->SetDisplayFormat("0.00");
  ds.Last();
  ds.Edit();
  // Same walk as at start-up, now with rows: the untouched edit of the last record is cancelled by
  // First.
  ds.First();
  EXPECT_EQ(ds.StoredCount(), 3u);
  EXPECT_EQ(ds.FieldByName("DataOrd")->Text(), "01/02/2014");
  double total = 0;
  while (!ds.Eof()) {
    // The lower-case name works because field lookup ignores case.
    total += ds.FieldByName("prezzo")->AsFloat();
    ds.Next();
  }
  // Prices are i × 10 + 0.5: 10.5 + 20.5 + 30.5 = 61.5.
  EXPECT_DOUBLE_EQ(total, 61.5);
  // The walk ends at Eof on the last record, so RecNo still reads 3.
  EXPECT_EQ(ds.RecNo(), 3);
  // With format "0.00", 30.5 is displayed as "30,50", with a comma separator.
  EXPECT_EQ(ds.FieldByName("Prezzo")->DisplayText(), "30,50");

  // A day count beyond 16 bits is refused and the record stays in edit state.
  ds.Edit();
  // 41700 exceeds the signed 16-bit maximum of 32767, so the write throws and the field stays
  // null.
  EXPECT_THROW(ds.FieldByName("delta2")->SetAsInteger(41700), EDatabaseError);
  EXPECT_EQ(ds.State(), dsEdit);
  EXPECT_TRUE(ds.FieldByName("delta2")->IsNull());
  ds.Cancel();
}

TEST(DataSetTest, FailedOpenLeavesTheDatasetClosedAndClean) {
  // ftADT has no field class; the defs test shows CreateFieldOfType returns null for it.
  TMemoryDataSet ds({{"ID", ftInteger}, {"Bad", ftADT}});  // no field class for the second
  EXPECT_THROW(ds.Open(), EDatabaseError);
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.FieldCount(), 0) << "no half-made fields are left behind";
  // The dataset is left closed, so navigation throws.
  EXPECT_THROW(ds.First(), EDatabaseError);

  TMemoryDataSet lookup({{"ID", ftInteger}});
  auto incomplete = std::make_unique<TStringField>(5);
  incomplete->SetFieldName("L");
  incomplete->SetFieldKind(fkLookup);
  lookup.Fields().Add(std::move(incomplete));
  try {
    lookup.Open();
    FAIL() << "a lookup field without its lookup settings opened";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Lookup information for field 'L' is incomplete");
  }
  EXPECT_FALSE(lookup.Active());
  // The failed open keeps the persistent field that was added by hand, unlike default fields.
  EXPECT_EQ(lookup.FieldCount(), 1) << "persistent fields stay";
}

TEST(DataSetTest, ClosedDatasetRefusesWork) {
  auto ds = MakeGoods(1);
  ds->Close();
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->RecordCount(), 0);
  EXPECT_EQ(ds->FieldCount(), 0) << "default fields go with the close";
  EXPECT_FALSE(ds->FieldDefs().Updated()) << "the next open describes the fields again";
  try {
    ds->First();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot perform this operation on a closed dataset");
  }
  EXPECT_THROW(ds->Edit(), EDatabaseError);
  EXPECT_THROW(ds->Delete(), EDatabaseError);
  ds->Open();
  EXPECT_THROW(ds->FieldByName("Nope"), EDatabaseError);
  try {
    // A second call catches the error so its message can be checked.
    ds->FieldByName("Nope");
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'Nope' not found");
  }
  EXPECT_EQ(ds->FieldByName("name")->FieldName(), "Name") << "names ignore case";
}

}  // namespace
}  // namespace veltra::test_support
