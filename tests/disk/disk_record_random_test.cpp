// Random adds, updates and deletes against a simple model of the table (identifier -> key),
// checked by walking both ways and by record numbers every few steps, across applied and
// cancelled changes and across reopening the database from its saved state.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "engine/disk/disk_record_manager.h"
#include "engine/index/btree.h"
#include "tests/disk/record_table.h"
#include "tests/storage/disk_fixture.h"

namespace veltra {
namespace {

using disk_test::IdLess;
using disk_test::RecordTable;
using disk_test::SavedState;
using test_support::CreateDatabase;
using test_support::OpenDatabase;
using test_support::OpenResult;
using test_support::TestDir;

using Model = std::map<TZDBPageItemID, int32_t, IdLess>;

constexpr int32_t kTableID = 5;
constexpr int32_t kSession = 3;

struct RandomCase {
  uint16_t page_size;
  uint32_t seed;
  int32_t steps;
  size_t max_records;  // the table grows to about this size, then hovers
};

class DiskRecordRandomTest : public ::testing::TestWithParam<RandomCase> {
 protected:
  void Check(RecordTable& t, const Model& model, std::mt19937& rng) {
    ASSERT_EQ(t->RecordCount(), static_cast<int64_t>(model.size()));
    std::vector<std::pair<TZDBPageItemID, int32_t>> expected(model.begin(), model.end());
    ASSERT_EQ(t.Walk(kSession, true), expected);
    std::reverse(expected.begin(), expected.end());
    ASSERT_EQ(t.Walk(kSession, false), expected);
    std::reverse(expected.begin(), expected.end());
    if (expected.empty()) return;
    for (int k = 0; k < 4; ++k) {
      const int64_t recno = std::uniform_int_distribution<int64_t>(1, expected.size())(rng);
      TZDBPageItemID rid;
      t->SetRecNo(kSession, recno, rid);
      ASSERT_EQ(rid, expected[recno - 1].first) << recno;
      int64_t back = 0;
      t->GetRecNo(kSession, rid, back);
      ASSERT_EQ(back, recno);
      // One step each way from the middle of the table.
      int32_t key = -1;
      TZDBPageItemID at;
      const TZDBGetRecordResult next = t.ReadFrom(kSession, rid, grmNext, key, &at);
      if (recno < static_cast<int64_t>(expected.size())) {
        ASSERT_EQ(next, grrOK);
        ASSERT_EQ(at, expected[recno].first);
      } else {
        ASSERT_EQ(next, grrEOF);
      }
    }
  }
};

TEST_P(DiskRecordRandomTest, MatchesAModelThroughApplyCancelAndReopen) {
  const RandomCase c = GetParam();
  TestDir dir;
  const std::string path = dir.Path("random.zdb");
  auto pm = CreateDatabase(path, {}, c.page_size);
  auto table = std::make_unique<RecordTable>(pm.get(), kTableID);
  (*table)->CreateRecordPageIndex(kEngineSessionID);
  pm->ApplyChanges(kEngineSessionID);
  const int32_t root = (*table)->RecordPageIndex().RootPageNo();

  std::mt19937 rng(c.seed);
  Model model;
  Model committed;
  SavedState saved = table->Save();
  int32_t next_key = 0;
  int32_t applies = 0, cancels = 0, reopens = 0;

  auto pick = [&](const Model& m) {
    auto it = m.begin();
    std::advance(it, std::uniform_int_distribution<size_t>(0, m.size() - 1)(rng));
    return it->first;
  };
  for (int32_t step = 1; step <= c.steps; ++step) {
    // Grow while small, then hover.
    const int action = std::uniform_int_distribution<int>(0, 99)(rng);
    const bool grow = model.size() < 40 || (model.size() < c.max_records && action < 55);
    if (model.empty() || grow) {
      const TZDBPageItemID rid = table->Add(kSession, next_key);
      ASSERT_EQ(model.count(rid), 0u) << "identifier handed out twice";
      model[rid] = next_key++;
    } else if (action < 80) {
      TZDBPageItemID rid = pick(model);
      ASSERT_TRUE((*table)->DeleteRecord(kSession, rid));
      model.erase(rid);
    } else {
      const TZDBPageItemID rid = pick(model);
      ASSERT_TRUE(table->Update(kSession, rid, next_key));
      model[rid] = next_key++;
    }

    if (step % 10 == 0) {
      ASSERT_NO_FATAL_FAILURE(Check(*table, model, rng));
    }
    if (step % 61 == 0) {
      if (std::uniform_int_distribution<int>(0, 4)(rng) == 0) {
        pm->CancelChanges(kSession);
        table->LoadMostUpdated(saved);
        model = committed;
        ++cancels;
      } else {
        pm->ApplyChanges(kSession);
        saved = table->Save();
        committed = model;
        ++applies;
      }
      ASSERT_NO_THROW((*table)->ValidateRecordPageIndex(kSession));
      ASSERT_NO_FATAL_FAILURE(Check(*table, model, rng));
    }
    if (step % 250 == 0) {
      pm->ApplyChanges(kSession);
      saved = table->Save();
      committed = model;
      table.reset();
      pm.reset();
      OpenResult r;
      pm = OpenDatabase(path, r);
      ASSERT_FALSE(r.repair_needed);
      table = std::make_unique<RecordTable>(pm.get(), kTableID);
      table->Load(saved);
      ++reopens;
      ASSERT_NO_FATAL_FAILURE(Check(*table, model, rng));
    }
  }
  // The index's root never moves, so the metadata saved when the table was made stays right.
  EXPECT_EQ((*table)->RecordPageIndex().RootPageNo(), root);
  // The small pages made an index of several levels.
  if (c.page_size == 512) {
    EXPECT_GT((*table)->RecordPageIndex().Tree().CheckIntegrity(kSession).PageCount, 1);
  }
  EXPECT_GT(applies, 0);
  EXPECT_GT(cancels, 0);
  EXPECT_GT(reopens, 0);
  pm->ApplyChanges(kSession);
}

INSTANTIATE_TEST_SUITE_P(Geometries, DiskRecordRandomTest,
                         // 512-byte pages hold 4 records and an index leaf holds
                         // fewer than 80 pages: the index has several levels.
                         ::testing::Values(RandomCase{4096, 11, 2000, 300},
                                           RandomCase{512, 23, 2000, 700}),
                         [](const auto& info) {
                           return "page" + std::to_string(info.param.page_size);
                         });

}  // namespace
}  // namespace veltra
