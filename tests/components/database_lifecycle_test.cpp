// Database components around their datasets and their life: closing datasets (queries first),
// values read from a form resource, truncating, and the disk-space check of a repair.
#include "components_fixture.h"
#include "data/memory_data_set.h"
#include "platform/os/env.h"

namespace veltra::components_test {
namespace {

// A dataset that tells when it closes; with `query` it counts as a query.
class RecordingDataSet : public test_support::TMemoryDataSet {
 public:
  // The closed list is not owned and must outlive the dataset; every dataset has one integer field
  // "A".
  RecordingDataSet(std::string tag, std::vector<std::string>* closed)
      : TMemoryDataSet({{"A", ftInteger}}), tag_(std::move(tag)), closed_(closed) {}

 protected:
  void InternalClose() override {
    // The tag is recorded before the base class closes, so the list shows the order in which the
    // database asked each dataset to close.
    closed_->push_back(tag_);
    TMemoryDataSet::InternalClose();
  }

 private:
  std::string tag_;
  std::vector<std::string>* closed_;
};

// Only the IZDBQueryDataSet base sets this apart from RecordingDataSet; the database uses it to
// close queries first.
class RecordingQuery : public RecordingDataSet, public IZDBQueryDataSet {
 public:
  using RecordingDataSet::RecordingDataSet;
};

TEST_F(ComponentsTest, ClosingClosesQueriesFirstThenDataSetsLastToFirst) {
  const std::string path = MakeFile("datasets.zdb");
  auto db = NewDatabase("DS", path);
  std::vector<std::string> closed;
  RecordingDataSet t1("t1", &closed), t2("t2", &closed);
  RecordingQuery q1("q1", &closed), q2("q2", &closed);
  // Added as t1, q1, t2, q2, so the expected close order q1, q2, t2, t1 shows queries in the order
  // added, then the rest from last to first.
  for (TDataSet* ds : std::initializer_list<TDataSet*>{&t1, &q1, &t2, &q2}) {
    db->AddDataSet(ds);
    ds->Open();
  }
  EXPECT_EQ(db->DataSetCount(), 4);
  // Index 1 is q1 because indexes follow the order of AddDataSet.
  EXPECT_EQ(db->GetDataSet(1), &q1);
  db->Open();
  // The lowercase name still finds "DS", and that open raises RefCount to 1; Close brings it back
  // to 0.
  ZDBSessions().DefaultSession()->OpenDatabase("ds");
  EXPECT_EQ(db->RefCount(), 1);
  db->Close();
  EXPECT_EQ(closed, (std::vector<std::string>{"q1", "q2", "t2", "t1"}));
  EXPECT_EQ(db->RefCount(), 0);
  db->RemoveDataSet(&q1);
  EXPECT_EQ(db->DataSetCount(), 3);
}

TEST_F(ComponentsTest, ValuesFromAFormResourceApplyWhenLoadingEnds) {
  const std::string path = MakeFile("loaded.zdb");
  TComponent form;
  auto db = NewDatabase("", path, &form);
  TZDBSession session(&form);
  // Between BeginLoading and EndLoading the setters only store their values, so neither component
  // becomes active until its loading ends.
  session.BeginLoading();
  db->BeginLoading();
  session.SetSessionName("Caricata");
  session.SetActive(true);
  db->SetDatabaseName("LOADED");
  db->SetSessionName("Caricata");
  db->SetConnected(true);
  EXPECT_FALSE(session.Active());
  EXPECT_FALSE(db->Connected());
  session.EndLoading();
  EXPECT_TRUE(session.Active());
  db->EndLoading();
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(db->Session(), &session);
}

TEST_F(ComponentsTest, TruncateKeepsTheComponentClosed) {
  const std::string path = MakeFile("trunc.zdb");
  auto db = NewDatabase("TRUNC", path);
  // TruncateDatabase works on a closed component and leaves it neither connected nor exclusive.
  db->TruncateDatabase();
  EXPECT_FALSE(db->Connected());
  EXPECT_FALSE(db->Exclusive());
  db->Open();
  EXPECT_EQ(DatabaseErrorOf([&] { db->TruncateDatabase(); }), component_texts::kDatabaseOpen);
}

// Reports a nearly full drive.
class FullDiskEnv : public EnvWrapper {
 public:
  FullDiskEnv() : EnvWrapper(Env::Posix()) {}
  OsStatus GetFreeDiskSpace(const std::string&, int64_t* bytes) override {
    *bytes = 100;
    return OsStatus();
  }
};

TEST_F(ComponentsTest, RepairNeedsRoomForTheCopy) {
  const std::string path = MakeFile("full.zdb");
  auto db = NewDatabase("FULL", path);
  FullDiskEnv env;
  ScopedDefaultEnv scoped(&env);
  std::string log, message;
  EXPECT_EQ(CodeOf([&] { db->RepairDatabase(log); }, &message), 20303);
  EXPECT_EQ(message,
            "There is not enough free space on drive to perform required operation with the "
            "database file. - Native error: 20303");
  EXPECT_TRUE(db->Exists());
  // The failed check leaves the original file and no temporary copy.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

}  // namespace
}  // namespace veltra::components_test
