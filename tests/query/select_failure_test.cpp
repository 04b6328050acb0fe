// A statement that fails while its tree is built or executed must leave nothing behind: no
// temporary result table in "TEMP", no open temporary file. Failures are forced by a limit on
// the engine's memory that grows step by step, so that each run stops at another point
// (scanning, sorting, creating and filling the result, spilling it to a temporary file), and
// by a row that cannot be evaluated half-way through the input.
#include <dirent.h>

#include "engine/core/memory_manager.h"
#include "engine/local/local_database_list.h"
#include "engine/tables/database_data.h"
#include "platform/text/collation.h"
#include "select_fixture.h"

namespace veltra::select_test {
namespace {

std::vector<std::string> TemporaryTables() {
  std::vector<std::string> names, out;
  ZDBLocalDatabaseList().FindFirst([&](TZDBDatabaseData* d) {
    if (SameText(d->DatabaseName(), "TEMP")) d->GetTablesList(names);
    return false;
  });
  for (const std::string& n : names)
    if (n.rfind("TEMPORARY_", 0) == 0) out.push_back(n);
  return out;
}

int OpenFileCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

class SelectFailure : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    MakeTable("big", {{"x", aftInteger}, {"s", aftString, 20}, {"n", aftString, 5}}, {},
              {{"IdxX", "x"}});
    TZDBTable t;
    t.SetDatabaseName("QDB");
    t.SetTableName("big");
    t.Open();
    db_->StartTransaction();
    TZDBVariant v;
    for (int i = 0; i < 3000; ++i) {
      t.Append();
      v.SetAsInteger(i);
      t.SetFieldValue(v, 0, false);
      v.Clear(bftVarchar);
      v.SetAsAnsiString("riga " + std::to_string(i % 700));
      t.SetFieldValue(v, 1, false);
      v.SetAsAnsiString(i == 2500 ? "zz" : std::to_string(i % 13));
      t.SetFieldValue(v, 2, false);
      t.Post();
    }
    db_->Commit();
    t.Close();
  }
  void TearDown() override {
    ZDBMemoryManager().SetMaxMemorySize(0);
    SelectTest::TearDown();
  }
};

TEST_F(SelectFailure, MemoryFailuresAtEveryStageLeaveNoTemporaryTable) {
  const char* queries[] = {
      "SELECT DISTINCT s FROM big ORDER BY s DESC",
      "SELECT a.x, b.s FROM big a JOIN big b ON a.x = b.x WHERE a.x > 10 ORDER BY b.s",
      "SELECT x FROM big UNION SELECT x + 1 FROM big",
      "SELECT s, COUNT(*) FROM big GROUP BY s HAVING COUNT(*) > 1",
      // A plain read streams into its result a batch at a time.
      "SELECT x, s FROM big WHERE x > 5",
  };
  TZDBMemoryManager& mm = ZDBMemoryManager();
  for (const char* sql : queries) {
    SCOPED_TRACE(sql);
    const size_t expected = Query(sql).size();
    last_.reset();
    ASSERT_TRUE(TemporaryTables().empty());
    const int files = OpenFileCount();
    int failures = 0;
    bool succeeded = false;
    for (int64_t budget = 1024; !succeeded && budget < (int64_t{1} << 34); budget += budget / 3) {
      mm.SetMaxMemorySize(mm.TotalMemAllocated() + budget);
      std::string message;
      bool failed = false;
      try {
        Query(sql);
      } catch (const std::exception& e) {
        failed = true;
        message = e.what();
      }
      if (!failed) {
        succeeded = true;
        mm.SetMaxMemorySize(0);
        EXPECT_EQ(ReadRows(*last_->GetResultDataset()).size(), expected);
      } else {
        ++failures;
        mm.SetMaxMemorySize(0);
        last_.reset();
        EXPECT_TRUE(TemporaryTables().empty()) << "budget " << budget << ": " << message;
        EXPECT_EQ(OpenFileCount(), files) << "budget " << budget << ": " << message;
      }
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(failures, 0);
    last_.reset();
    EXPECT_TRUE(TemporaryTables().empty());
    // The database still answers afterwards.
    EXPECT_EQ(Query(sql).size(), expected);
  }
}

TEST_F(SelectFailure, ARowThatCannotBeEvaluatedLeavesNoTemporaryTable) {
  const int files = OpenFileCount();
  // Row 2500 holds "zz" in n: the cast fails after thousands of rows went through.
  EXPECT_NE(Code("SELECT x, CAST(n AS INTEGER) FROM big ORDER BY x"), 0);
  EXPECT_NE(Code("SELECT DISTINCT s FROM big WHERE CAST(n AS INTEGER) >= 0"), 0);
  EXPECT_NE(Code("SELECT b.x FROM big a JOIN big b ON a.x = b.x WHERE CAST(b.n AS INTEGER) < 99"),
            0);
  // A streamed read has made its result table before the bad row comes.
  EXPECT_NE(Code("SELECT * FROM big WHERE CAST(n AS INTEGER) >= 0"), 0);
  last_.reset();
  EXPECT_TRUE(TemporaryTables().empty());
  EXPECT_EQ(OpenFileCount(), files);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM big WHERE n <> 'zz'"), (Rows{{"2999"}}));
}

}  // namespace
}  // namespace veltra::select_test
