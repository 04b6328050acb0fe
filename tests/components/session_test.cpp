// Session list and session components: the default session, lookup by name, unique names,
// automatic names and the rules that go with them.
#include "components_fixture.h"

namespace veltra::components_test {
namespace {

using namespace component_texts;

// The default session exists before any test makes one and is first in the list. An empty name or
// its own name in any letter case finds it.
TEST_F(ComponentsTest, DefaultSessionAndLookupIgnoringCase) {
  TZDBSessionList& list = ZDBSessions();
  TZDBSession* def = list.DefaultSession();
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->SessionName(), "Default");
  EXPECT_TRUE(def->IsDefault());
  EXPECT_EQ(list.Session(0), def);
  EXPECT_EQ(list.FindSession(""), def);
  EXPECT_EQ(list.FindSession("DEFAULT"), def);

  // The count is taken here so that the check after the block shows the session left the list when
  // it was destroyed.
  const int before = list.Count();
  {
    TZDBSession s;
    s.SetSessionName("Lavoro");
    EXPECT_EQ(list.Count(), before + 1);
    EXPECT_FALSE(s.IsDefault());
    EXPECT_EQ(list.FindSession("lAVORO"), &s);
    // GetSessionByName also ignores letter case. For a name with no session, FindSession returns
    // null, while GetSessionByName raises code 20002 with a message that names the session.
    EXPECT_EQ(list.GetSessionByName("LAVORO"), &s);
  }
  EXPECT_EQ(list.Count(), before);
  EXPECT_EQ(list.FindSession("Lavoro"), nullptr);
  std::string message;
  EXPECT_EQ(CodeOf([&] { list.GetSessionByName("Lavoro"); }, &message), 20002);
  EXPECT_EQ(message, "Invalid session name 'Lavoro' - Native error: 20002");
}

TEST_F(ComponentsTest, SessionNameRules) {
  TZDBSession a;
  a.SetSessionName("Uno");
  TZDBSession b;
  // Names are unique without regard to case, so "UNO" clashes with "Uno". The refused set leaves b
  // with an empty name, and a session with no name cannot be activated.
  EXPECT_EQ(DatabaseErrorOf([&] { b.SetSessionName("UNO"); }), "Duplicate session name 'UNO'");
  EXPECT_EQ(b.SessionName(), "");
  EXPECT_EQ(DatabaseErrorOf([&] { b.SetActive(true); }), kSessionNameMissing);
  EXPECT_FALSE(b.Active());

  bool started = false;
  // The handler checks that the session being activated is the sender it receives.
  a.OnStartup = [&](TComponent* sender) { started = sender == &a; };
  a.SetActive(true);
  EXPECT_TRUE(started);
  EXPECT_TRUE(a.Active());
  ASSERT_NE(a.Handle(), nullptr);
  EXPECT_EQ(a.Handle()->Session(), &a);
  // The default session comes up first; its manager is the shared one.
  EXPECT_TRUE(ZDBSessions().DefaultSession()->Active());
  EXPECT_EQ(ZDBSharedSessionManager(), ZDBSessions().DefaultSession()->Handle());
  // A session can only be renamed while it is inactive. After SetActive(false), the same rename
  // goes through.
  EXPECT_EQ(DatabaseErrorOf([&] { a.SetSessionName("Due"); }), kSessionActive);
  a.SetActive(false);
  a.SetSessionName("Due");
  EXPECT_EQ(a.SessionName(), "Due");
}

// With AutoSessionName on, the name is the component name, "_", and SessionNumber + 1. For
// example, number 0 gives "Sessione_1". Two auto-named sessions never share a number.
TEST_F(ComponentsTest, AutoSessionNameTakesTheLowestFreeNumber) {
  TComponent form1, form2, form3;
  auto s1 = std::make_unique<TZDBSession>(&form1);
  s1->SetName("Sessione");
  s1->SetAutoSessionName(true);
  TZDBSession s2(&form2);
  s2.SetName("Sessione");
  s2.SetAutoSessionName(true);
  const int n1 = s1->SessionNumber();
  const int n2 = s2.SessionNumber();
  EXPECT_NE(n1, n2);
  EXPECT_EQ(s1->SessionName(), "Sessione_" + std::to_string(n1 + 1));
  EXPECT_EQ(s2.SessionName(), "Sessione_" + std::to_string(n2 + 1));
  // While the name is generated, setting one by hand is refused.
  EXPECT_EQ(DatabaseErrorOf([&] { s2.SetSessionName("Altro"); }), kAutoSessionNameOn);

  // A database of the same owner follows the session, also when made afterwards; so do the
  // owner's datasets when the name changes.
  struct NamedDataSet : TComponent, IZDBSessionDataSet {
    using TComponent::TComponent;
    std::string name;
    void SetSessionName(const std::string& Value) override { name = Value; }
  } dataset(&form1);
  // Turning auto naming off and on again applies the name once more. The dataset on the same owner
  // receives it through SetSessionName.
  s1->SetAutoSessionName(false);
  s1->SetAutoSessionName(true);
  EXPECT_EQ(dataset.name, s1->SessionName());
  TZDBDatabase db(&form2);
  EXPECT_EQ(db.SessionName(), s2.SessionName());
  EXPECT_EQ(db.Session(), &s2);

  // Only one session on an owner then.
  EXPECT_EQ(DatabaseErrorOf([&] { TZDBSession extra(&form2); }),
            "Cannot add a session to the form or data-module while session '" + s2.SessionName() +
                "' has AutoSessionName enabled");

  // A freed number is taken again first.
  s1.reset();
  // Destroying s1 frees n1, and the next auto-named session takes it under its own component name.
  // For example, if n1 is 0, the name is "Altra_1".
  TZDBSession s3(&form3);
  s3.SetName("Altra");
  s3.SetAutoSessionName(true);
  EXPECT_EQ(s3.SessionNumber(), n1);
  EXPECT_EQ(s3.SessionName(), "Altra_" + std::to_string(n1 + 1));

  TComponent form4;
  // Two sessions already on one owner block auto naming for either of them, and the refused flag
  // stays false.
  TZDBSession p(&form4), q(&form4);
  EXPECT_EQ(DatabaseErrorOf([&] { p.SetAutoSessionName(true); }), kAutoSessionNameMany);
  EXPECT_FALSE(p.AutoSessionName());
}

// The session's OnDBNotify hears add, open, close and remove in that order. The remove comes from
// the database being destroyed at the end of the block.
TEST_F(ComponentsTest, NotificationsOfAddOpenCloseRemove) {
  const std::string path = MakeFile("notify.zdb");
  TZDBSession s;
  s.SetSessionName("Notifiche");
  std::vector<std::pair<TZDBDatabaseEvent, TZDBDatabase*>> events;
  s.OnDBNotify = [&](TZDBDatabaseEvent e, TZDBDatabase* db) { events.emplace_back(e, db); };
  TZDBDatabase* raw = nullptr;
  {
    auto db = NewDatabase("N", path, &s);
    raw = db.get();
    EXPECT_EQ(db->Session(), &s);
    EXPECT_EQ(db->SessionName(), "Notifiche");
    db->Open();
    db->Close();
  }
  const std::vector<std::pair<TZDBDatabaseEvent, TZDBDatabase*>> expected = {
      {dbAdd, raw}, {dbOpen, raw}, {dbClose, raw}, {dbRemove, raw}};
  EXPECT_EQ(events, expected);
}

TEST_F(ComponentsTest, DeactivatingClosesDatabasesAndDestroyingDetachesThem) {
  const std::string path = MakeFile("detach.zdb");
  auto s = std::make_unique<TZDBSession>();
  s->SetSessionName("Breve");
  auto db = NewDatabase("D", path, s.get());
  db->Open();
  ASSERT_TRUE(db->Connected());
  s->SetActive(false);
  EXPECT_FALSE(db->Connected());
  // The database is opened again before its session is destroyed, so the checks below show that
  // destroying the session leaves it closed and detached.
  db->Open();
  s.reset();
  // The database outlives its session, closed and without one; opening again names it.
  EXPECT_FALSE(db->Connected());
  EXPECT_EQ(db->Session(), nullptr);
  // With no session, opening fails with the same code as an unknown session name. Clearing the
  // session name then lets it open on the default session.
  EXPECT_EQ(CodeOf([&] { db->Open(); }), 20002);
  db->SetSessionName("");
  db->Open();
  EXPECT_EQ(db->Session(), ZDBSessions().DefaultSession());
  EXPECT_TRUE(db->Connected());
}

}  // namespace
}  // namespace veltra::components_test
