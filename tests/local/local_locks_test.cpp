// Two sessions of a multi-user database file: record and table locks around editing, the
// checks for records changed by the other session, and transactions.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "local_fixture.h"

namespace veltra::local_test {
namespace {

using test_support::TestDir;

// The two sessions share the database object (same session name) or each has its own (as two
// processes would).
class LocalLocksTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    path_ = dir_.Path("shared.zdb");
    CreateFile(path_);
    a_ = NewSession(Storage::File, path_, true, "A");
    b_ = NewSession(Storage::File, path_, true, GetParam() ? "A" : "B");
    a_->SetConnected(true);
    b_->SetConnected(true);
    CreateOrders(a_.get(), "ORDERS");
    ca_ = NewCursor(a_.get(), "ORDERS");
    cb_ = NewCursor(b_.get(), "ORDERS");
    ca_->OpenTableByFieldDefs();
    cb_->OpenTableByFieldDefs();
  }

  ScopedTimingScale fast_{0.01};
  TestDir dir_;
  std::string path_;
  std::unique_ptr<TZDBLocalSession> a_, b_;
  std::unique_ptr<TZDBLocalCursor> ca_, cb_;
};

TEST_P(LocalLocksTest, AnEditLocksItsRecordUntilPostOrCancel) {
  ASSERT_EQ(Insert(ca_.get(), {"Uno", 1, "primo"}), 0);
  ASSERT_EQ(Insert(ca_.get(), {"Due", 2, ""}), 0);
  ASSERT_TRUE(Find(ca_.get(), "Uno"));
  ASSERT_TRUE(Find(cb_.get(), "Uno"));

  ca_->InternalEdit();
  ASSERT_EQ(ca_->ErrorCode(), 0);
  EXPECT_TRUE(cb_->IsRecordLocked());
  EXPECT_FALSE(ca_->IsRecordLocked());
  EXPECT_EQ(Edit(cb_.get(), {"Uno B", 1, ""}), -12);
  cb_->InternalDelete();
  EXPECT_EQ(cb_->ErrorCode(), -12);

  SetValues(ca_.get(), "Uno A", 10);
  ca_->InternalPost(false);
  ASSERT_EQ(ca_->ErrorCode(), 0);
  EXPECT_FALSE(cb_->IsRecordLocked());
  // B still shows the record as it was: it has changed since.
  EXPECT_EQ(Edit(cb_.get(), {"Uno B", 1, ""}), -4);
  cb_->InternalDelete();
  EXPECT_EQ(cb_->ErrorCode(), -5);
  ASSERT_TRUE(Find(cb_.get(), "Uno A"));
  EXPECT_EQ(ReadRow(cb_.get()), (Row{"Uno A", 10, "primo"}));
  EXPECT_EQ(Edit(cb_.get(), {"Uno B", 11, "secondo"}), 0);
  ASSERT_TRUE(Find(ca_.get(), "Uno B"));
  EXPECT_EQ(ReadRow(ca_.get()), (Row{"Uno B", 11, "secondo"}));

  // A post that fails its checks keeps the record locked until the edit is cancelled.
  ASSERT_TRUE(Find(ca_.get(), "Due"));
  ASSERT_TRUE(Find(cb_.get(), "Due"));
  EXPECT_EQ(Edit(ca_.get(), {"Due", -1, ""}, /*cancel_on_error=*/false), -8);
  EXPECT_EQ(Edit(cb_.get(), {"Due B", 3, ""}), -12);
  ca_->InternalCancel(false);
  EXPECT_EQ(Edit(cb_.get(), {"Due B", 3, ""}), 0);

  // A record deleted by the other session cannot be edited.
  ASSERT_TRUE(Find(ca_.get(), "Due B"));
  ASSERT_TRUE(Find(cb_.get(), "Due B"));
  cb_->InternalDelete();
  ASSERT_EQ(cb_->ErrorCode(), 0);
  EXPECT_EQ(Edit(ca_.get(), {"Due A", 3, ""}), -6);
  EXPECT_EQ(ca_->GetRecordCount(), 1);
}

TEST_P(LocalLocksTest, TransactionsKeepChangesAndTableLocksUntilTheyEnd) {
  ASSERT_EQ(Insert(ca_.get(), {"Uno", 1, ""}), 0);
  a_->StartTransaction();
  ASSERT_EQ(Insert(ca_.get(), {"Due", 2, "nella transazione"}), 0);
  EXPECT_EQ(ca_->GetRecordCount(), 2);
  EXPECT_EQ(cb_->GetRecordCount(), 1);
  a_->Rollback();
  EXPECT_EQ(ca_->GetRecordCount(), 1);

  a_->StartTransaction();
  ASSERT_TRUE(Find(ca_.get(), "Uno"));
  ASSERT_EQ(Edit(ca_.get(), {"Uno T", 5, "blob"}), 0);
  ASSERT_EQ(Insert(ca_.get(), {"Tre", 3, ""}), 0);
  // The table stays locked for writers until the commit.
  ASSERT_TRUE(Find(cb_.get(), "Uno"));
  EXPECT_EQ(Edit(cb_.get(), {"Uno B", 1, ""}), -13);
  a_->Commit(true);
  EXPECT_FALSE(a_->InTransaction());
  EXPECT_EQ(cb_->GetRecordCount(), 2);

  // A session that goes with a transaction open loses its changes.
  a_->StartTransaction();
  ASSERT_EQ(Insert(ca_.get(), {"Perso", 9, ""}), 0);
  ca_.reset();
  a_->SetConnected(false);
  cb_->CloseTable();
  cb_->OpenTableByFieldDefs();
  std::vector<std::string> names;
  for (const Row& r : ReadAll(cb_.get())) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Uno T", "Tre"}));
  ASSERT_TRUE(Find(cb_.get(), "Uno T"));
  EXPECT_EQ(ReadBlob(cb_.get()), "blob");
}

INSTANTIATE_TEST_SUITE_P(Objects, LocalLocksTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Shared" : "Separate"; });

}  // namespace
}  // namespace veltra::local_test

namespace veltra::local_test {
namespace {

// Threads of one process, each with its own multi-user session on the file (sharing the
// database object or not), insert at the same time; every record arrives with its own key.
TEST(LocalThreads, SessionsOfSeveralThreadsInsertSideBySide) {
  ScopedTimingScale fast(0.01);
  TestDir dir;
  const std::string path = dir.Path("threads.zdb");
  CreateFile(path);
  {
    auto s = NewSession(Storage::File, path, true, "T");
    s->SetConnected(true);
    CreateOrders(s.get(), "ORDERS");
  }
  constexpr int kThreads = 3;
  constexpr int kRecords = 15;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        auto s = NewSession(Storage::File, path, true, t == 2 ? "Altro" : "T");
        s->SetConnected(true);
        auto c = NewCursor(s.get(), "ORDERS");
        c->OpenTableByFieldDefs();
        for (int i = 0; i < kRecords; ++i)
          if (Insert(c.get(), {"T" + std::to_string(t) + "_" + std::to_string(i), 1.0 * i,
                               i % 5 == 0 ? Text(3000, i) : ""}) != 0)
            ++failures;
      } catch (...) {
        ++failures;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto s = NewSession(Storage::File, path, true, "T");
  s->SetConnected(true);
  auto c = NewCursor(s.get(), "ORDERS");
  c->OpenTableByFieldDefs();
  std::set<int64_t> ids;
  for (bool ok = c->First(); ok; ok = c->Next()) {
    TZDBVariant v;
    c->GetFieldValue(v, kId, true);
    ids.insert(v.AsInt64());
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kRecords));
}

}  // namespace
}  // namespace veltra::local_test
