// Changing records named by identifier, as the statements that change the records they found
// do: an edit begun by GotoRecordID posts without reading the record again only while nothing
// in the table changed since the read, so a change made meanwhile by another cursor or session
// is refused as it is to any edit; an identifier whose record is gone is an error, never
// another record.
#include <memory>

#include "components_fixture.h"
#include "engine/components/engine_error.h"
#include "engine/components/table.h"
#include "engine/core/variant.h"
#include "engine/storage/page_header.h"

namespace veltra::components_test {
namespace {

// The record a bookmark of a table names: its page, then its item, little-endian.
TZDBPageItemID IdOf(const TBookmark& Bookmark) {
  TZDBPageItemID id;
  id.PageNo = static_cast<int32_t>(Bookmark[0] | Bookmark[1] << 8 | Bookmark[2] << 16 |
                                   static_cast<uint32_t>(Bookmark[3]) << 24);
  id.PageItemNo = static_cast<uint16_t>(Bookmark[4] | Bookmark[5] << 8);
  return id;
}

// The engine error code `f` raises (0 when none).
int EngineCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EZDBEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

class RecordIdChangeTest : public ComponentsTest {
 protected:
  void SetUp() override {
    sa_.SetSessionName("RA");
    sb_.SetSessionName("RB");
    const std::string path = MakeFile("ids.zdb");
    da_ = NewDatabase("IDS", path, &sa_);
    db_ = NewDatabase("IDS", path, &sb_);
    a_ = Open("RA", true);
    for (int i = 1; i <= 3; ++i) {
      a_->Append();
      a_->FieldByName("ID")->SetAsInteger(i);
      a_->FieldByName("QTY")->SetAsInteger(i * 10);
      a_->Post();
    }
  }
  void TearDown() override {
    for (TZDBTable* t : {a_.get(), b_.get(), c_.get()})
      if (t != nullptr) t->Close();
  }
  std::unique_ptr<TZDBTable> Open(const std::string& session, bool create = false) {
    auto t = std::make_unique<TZDBTable>();
    t->SetSessionName(session);
    t->SetDatabaseName("IDS");
    t->SetTableName("RIGHE");
    if (create) {
      t->FieldDefs().Add("ID", ftInteger);
      t->FieldDefs().Add("QTY", ftInteger);
      t->IndexDefs().Add("PK", "ID", ixPrimary | ixUnique);
      t->CreateTable();
    }
    t->Open();
    return t;
  }
  // The identifier of the record with ID `key`, found through table t.
  TZDBPageItemID IdOfKey(TZDBTable& t, int key) {
    for (t.First(); !t.Eof(); t.Next())
      if (t.FieldByName("ID")->AsInteger() == key) return IdOf(t.GetBookmark());
    ADD_FAILURE() << "no record " << key;
    return {};
  }
  int Qty(TZDBTable& t, int key) {
    t.Refresh();
    for (t.First(); !t.Eof(); t.Next())
      if (t.FieldByName("ID")->AsInteger() == key) return t.FieldByName("QTY")->AsInteger();
    return -1;
  }

  TZDBSession sa_, sb_;
  std::unique_ptr<TZDBDatabase> da_, db_;
  std::unique_ptr<TZDBTable> a_, b_, c_;
};

TEST_F(RecordIdChangeTest, AnEditPostsTheRecordItWentToWhenNothingChangedMeanwhile) {
  const TZDBPageItemID id = IdOfKey(*a_, 2);
  a_->First();
  a_->GotoRecordID(id);
  EXPECT_EQ(a_->FieldByName("ID")->AsInteger(), 2);
  a_->Edit();
  a_->FieldByName("QTY")->SetAsInteger(21);
  a_->Post();
  EXPECT_EQ(Qty(*a_, 2), 21);
  EXPECT_EQ(Qty(*a_, 1), 10);
  EXPECT_EQ(Qty(*a_, 3), 30);
}

TEST_F(RecordIdChangeTest, AChangeMadeAfterTheReadIsNotOverwritten) {
  // Another cursor of the same session, and a cursor of another session of this process: each
  // changes the record between the read and the post.
  b_ = Open("RA");
  c_ = Open("RB");
  for (TZDBTable* other : {b_.get(), c_.get()}) {
    SCOPED_TRACE(other == b_.get() ? "same session" : "other session");
    const TZDBPageItemID id = IdOfKey(*a_, 2);
    a_->GotoRecordID(id);
    const int before = a_->FieldByName("QTY")->AsInteger();
    a_->Edit();
    a_->FieldByName("QTY")->SetAsInteger(before + 1);
    IdOfKey(*other, 2);
    other->Edit();
    other->FieldByName("QTY")->SetAsInteger(before + 100);
    other->Post();
    EXPECT_EQ(EngineCodeOf([&] { a_->Post(); }), -4);
    a_->Cancel();
    EXPECT_EQ(Qty(*a_, 2), before + 100);
  }
}

TEST_F(RecordIdChangeTest, AChangeOfAnotherRecordLetsThePostCheckAndGoThrough) {
  b_ = Open("RB");
  const TZDBPageItemID id = IdOfKey(*a_, 1);
  a_->GotoRecordID(id);
  a_->Edit();
  a_->FieldByName("QTY")->SetAsInteger(11);
  IdOfKey(*b_, 3);
  b_->Edit();
  b_->FieldByName("QTY")->SetAsInteger(33);
  b_->Post();
  a_->Post();
  EXPECT_EQ(Qty(*a_, 1), 11);
  EXPECT_EQ(Qty(*a_, 3), 33);
}

TEST_F(RecordIdChangeTest, AnIdentifierWhoseRecordIsGoneIsAnError) {
  const TZDBPageItemID id = IdOfKey(*a_, 2);
  a_->DeleteRecordID(id);
  EXPECT_EQ(a_->RecordCount(), 2);
  EXPECT_EQ(DatabaseErrorOf([&] { a_->GotoRecordID(id); }), "Record not found");
  EXPECT_EQ(EngineCodeOf([&] { a_->DeleteRecordID(id); }), -7);
  // Nothing else went.
  EXPECT_EQ(Qty(*a_, 1), 10);
  EXPECT_EQ(Qty(*a_, 3), 30);
  EXPECT_EQ(a_->RecordCount(), 2);
}

TEST_F(RecordIdChangeTest, AOnePassChangeIsOnlyForATableNothingObserves) {
  EXPECT_TRUE(a_->BeginRecordChanges());
  // The window is empty until the next move.
  EXPECT_TRUE(a_->Bof() && a_->Eof());
  a_->First();
  EXPECT_EQ(a_->FieldByName("ID")->AsInteger(), 1);
  int events = 0;
  a_->BeforePost = [&](TDataSet*) { ++events; };
  EXPECT_FALSE(a_->BeginRecordChanges());
  a_->BeforePost = nullptr;
  a_->FieldByName("QTY")->OnChange = [&](TField*) { ++events; };
  EXPECT_FALSE(a_->BeginRecordChanges());
  a_->FieldByName("QTY")->OnChange = nullptr;
  a_->Edit();
  EXPECT_FALSE(a_->BeginRecordChanges());
  a_->Cancel();
  EXPECT_EQ(events, 0);
  // A field of another type is left to the general conversion.
  ASSERT_TRUE(a_->BeginRecordChanges());
  a_->BeginRecordChange(IdOfKey(*a_, 2));
  EXPECT_FALSE(a_->SetChangedInteger(5, bftSignedInt64, 1));
  EXPECT_TRUE(a_->SetChangedInteger(25, bftSignedInt32, 1));
  a_->PostRecordChange();
  EXPECT_EQ(Qty(*a_, 2), 25);
}

TEST_F(RecordIdChangeTest, AOnePassChangeChecksAndGivesUpItsRecordAsAnEditDoes) {
  c_ = Open("RB");
  const TZDBPageItemID three = IdOfKey(*c_, 3);
  const TZDBPageItemID two = IdOfKey(*c_, 2);
  ASSERT_TRUE(a_->BeginRecordChanges());
  // Another session changes the record between the read and the post: refused, as an edit.
  a_->BeginRecordChange(two);
  TZDBVariant v;
  v.SetAsInteger(22);
  a_->SetChangedField(v, 1);
  c_->Edit();
  c_->FieldByName("QTY")->SetAsInteger(200);
  c_->Post();
  EXPECT_EQ(EngineCodeOf([&] { a_->PostRecordChange(); }), -4);
  a_->CancelRecordChange();
  // A key that another record holds: refused by the table, and the next change goes through.
  a_->BeginRecordChange(three);
  v.SetAsInteger(1);
  a_->SetChangedField(v, 0);
  EXPECT_EQ(EngineCodeOf([&] { a_->PostRecordChange(); }), -8);
  a_->CancelRecordChange();
  a_->BeginRecordChange(three);
  v.SetAsInteger(33);
  a_->SetChangedField(v, 1);
  a_->PostRecordChange();
  EXPECT_EQ(Qty(*a_, 2), 200);
  EXPECT_EQ(Qty(*a_, 3), 33);
  EXPECT_EQ(Qty(*a_, 1), 10);
  // A record that is gone is an error, never another record.
  a_->DeleteRecordID(two);
  ASSERT_TRUE(a_->BeginRecordChanges());
  EXPECT_EQ(DatabaseErrorOf([&] { a_->BeginRecordChange(two); }), "Record not found");
}

}  // namespace
}  // namespace veltra::components_test
