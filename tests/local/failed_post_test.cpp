// A post that fails on I/O (the disk full for good, at any write of the post) leaves the
// cursor's record buffer and the table's BLOB cache in step, also for a copy of the buffer
// taken before the post (the dataset component keeps its own and gives it back to the cursor
// before cancelling): cancelling and closing afterwards succeed, and the same post succeeds
// once there is room, leaving the other records as they were.
#include <gtest/gtest.h>

#include <filesystem>

#include "local/local_fixture.h"
#include "platform/os/fault_injection_env.h"

namespace veltra::local_test {
namespace {

struct Case {
  const char* name;
  bool insert;
  bool in_transaction;
};

class FailedPost : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    auto f = CreateOrdersFile(path);
    TZDBLocalCursor* c = f.orders.get();
    ASSERT_EQ(Insert(c, {"small", 1, Text(300, 1)}), 0);
    ASSERT_EQ(Insert(c, {"large", 2, Text(20000, 2)}), 0);
  }
  // The post under test, driven as the dataset component drives it; `c` is open. Raises what
  // the post raised; answers its code.
  int32_t Post(TZDBLocalCursor* c) {
    const Row row{GetParam().insert ? "new" : "large", 9, Text(9000, 9)};
    if (GetParam().insert) {
      c->InternalInsert();
      c->InternalInitRecord(c->CurrentRecordBuffer(), true);
      SetValues(c, row.name, row.price);
      WriteBlob(c, true, row.doc);
      return PostKeepingACopy(c, true);
    }
    EXPECT_TRUE(Find(c, "large"));
    c->InternalEdit();
    EXPECT_EQ(c->ErrorCode(), 0);
    SetValues(c, row.name, row.price);
    WriteBlob(c, false, row.doc);
    return PostKeepingACopy(c, false);
  }
  // The dataset's protocol: its record buffer goes to the cursor before the post, and again
  // before a cancel after the post failed.
  int32_t PostKeepingACopy(TZDBLocalCursor* c, bool insert) {
    const size_t size = static_cast<size_t>(c->FRecordBufferSize);
    active.assign(c->CurrentRecordBuffer(), c->CurrentRecordBuffer() + size);
    try {
      c->InternalPost(insert);
    } catch (...) {
      std::memcpy(c->CurrentRecordBuffer(), active.data(), size);
      throw;
    }
    if (c->ErrorCode() != 0) std::memcpy(c->CurrentRecordBuffer(), active.data(), size);
    return c->ErrorCode();
  }

  std::vector<uint8_t> active;  // the dataset's copy of the record
  test_support::TestDir dir;
  std::string path = dir.Path("ledger.zdb");
};

TEST_P(FailedPost, CancelAndCloseSucceedAndTheRecordIsAsItWas) {
  const Case& k = GetParam();
  int64_t writes = 0;
  {
    FaultInjectionEnv env;
    ScopedDefaultEnv use(&env);
    const std::string copy = dir.Path("count.zdb");
    std::filesystem::copy_file(path, copy);
    auto s = ConnectFile(copy);
    auto c = NewCursor(s.get(), "ORDERS");
    c->OpenTableByFieldDefs();
    if (k.in_transaction) s->StartTransaction();
    const int64_t before = env.CallCount(FaultOp::kWrite);
    ASSERT_EQ(Post(c.get()), 0);
    if (k.in_transaction) s->Commit(false);
    writes = env.CallCount(FaultOp::kWrite) - before;
  }
  ASSERT_GT(writes, 2);
  int failures = 0;
  for (int64_t n = 0; n < writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " and every later one fail");
    const std::string p = dir.Path("t" + std::to_string(n) + ".zdb");
    std::filesystem::copy_file(path, p);
    {
      FaultInjectionEnv env;
      ScopedDefaultEnv use(&env);
      auto s = ConnectFile(p);
      auto c = NewCursor(s.get(), "ORDERS");
      c->OpenTableByFieldDefs();
      if (k.in_transaction) s->StartTransaction();
      FaultRule rule = FaultRule::Fail(FaultOp::kWrite, ENOSPC, n, -1);
      env.AddRule(rule);
      bool failed = false;
      try {
        failed = Post(c.get()) != 0;
        if (k.in_transaction) s->Commit(false);
      } catch (const EZDBException&) {
        failed = true;
      }
      if (!failed) continue;  // the post's writes were all before the failing one
      ++failures;
      EXPECT_NO_THROW(c->InternalCancel(k.insert));
      if (k.in_transaction) {
        // A commit that failed half-way and could not put the file back (no room for that
        // either) leaves its journal for the next holder of the header lock: until there is
        // room, the rollback may say so, and the transaction stays open.
        try {
          s->Rollback();
        } catch (const EZDBException& e) {
          EXPECT_TRUE(s->InTransaction());
          EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos)
              << e.what();
        }
      }
      // Still no room: closing writes nothing that could fail.
      EXPECT_NO_THROW(c->CloseTable());
      env.ClearRules();
      if (s->InTransaction()) {
        EXPECT_NO_THROW(s->Rollback());
      }
      // Once there is room the same post goes through.
      c->OpenTableByFieldDefs();
      if (k.in_transaction) s->StartTransaction();
      EXPECT_EQ(Post(c.get()), 0);
      if (k.in_transaction) s->Commit(false);
      EXPECT_NO_THROW(c->CloseTable());
    }
    auto s = ConnectFile(p);
    auto c = NewCursor(s.get(), "ORDERS");
    c->OpenTableByFieldDefs();
    const std::vector<Row> rows = ReadAll(c.get());
    ASSERT_EQ(rows.size(), k.insert ? 3u : 2u);
    EXPECT_EQ(rows[0], (Row{"small", 1, Text(300, 1)}));
    EXPECT_EQ(rows.back().doc, Text(9000, 9));
  }
  EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Posts, FailedPost,
                         ::testing::Values(Case{"Insert", true, false},
                                           Case{"Update", false, false},
                                           Case{"InsertInTransaction", true, true},
                                           Case{"UpdateInTransaction", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltra::local_test
