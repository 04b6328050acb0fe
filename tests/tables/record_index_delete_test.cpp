// The deletes of a unique index's entries that start from the leaf the delete before removed
// its entry from: deleting keys in order, between inserts that split that leaf and deletes
// that merge or free leaves, leaves the index holding exactly the keys of a model.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "engine/tables/record_index.h"
#include "tables/test_table.h"

namespace veltra {
namespace {

using namespace test_support;

class UniqueDeleteFixture : public TableFixture {
 public:
  UniqueDeleteFixture() : TableFixture(1024) {
    TZDBFieldDefs fields;
    AddField(fields, "I", aftInteger);
    Create(fields);
    TZDBIndexDef def;
    AddIndexDef(def, "IX", {"I"}, true);
    table->AddIndex(def, cursor);
    index_id = def.ObjectID();
  }
  void Add(int32_t key) {
    keys[key] = Insert([&](uint8_t* rec) { SetInt(table, rec, "I", key); });
  }
  void Remove(int32_t key) {
    const TZDBPageItemID id = keys.at(key);
    SetInt(table, cursor->CurrentRecordBuffer(), "I", key);
    Delete(id);
    keys.erase(key);
  }
  // Gives the record with key From the key To.
  void Move(int32_t From, int32_t To) {
    const TZDBPageItemID id = keys.at(From);
    Update(id, [&](uint8_t* rec) { SetInt(table, rec, "I", To); });
    keys.erase(From);
    keys[To] = id;
  }
  // The keys in index order, walked from the first position.
  std::vector<int32_t> IndexKeys() {
    TTestCursor* c = cursor;
    c->FIndexID = index_id;
    c->FirstPosition = true;
    c->LastPosition = false;
    std::vector<int32_t> out;
    while (table->GetRecordBuffer(c, grmNext) == grrOK)
      out.push_back(GetInt(table, c->CurrentRecordBuffer(), "I"));
    c->FIndexID = -1;
    return out;
  }
  std::vector<int32_t> ModelKeys() const {
    std::vector<int32_t> out;
    for (const auto& [k, id] : keys) out.push_back(k);
    return out;
  }

  int32_t index_id = -1;
  std::map<int32_t, TZDBPageItemID> keys;
};

TEST(RecordIndexDelete, DeletesFromTheLastLeafKeepTheIndexExactAcrossSplitsAndMerges) {
  UniqueDeleteFixture f;
  for (int32_t k = 0; k < 3000; ++k) f.Add(k * 10);
  // Every third key in order: most deletes find their entry on the leaf of the one before.
  for (int32_t k = 0; k < 3000; k += 3) f.Remove(k * 10);
  EXPECT_EQ(f.IndexKeys(), f.ModelKeys());
  // Deletes in order with inserts between them into the leaf just used, which split it.
  for (int32_t k = 1; k < 1500; k += 3) {
    f.Remove(k * 10);
    if (k % 4 == 1)
      for (int32_t j = 1; j < 10; ++j) f.Add(k * 10 + j);
  }
  EXPECT_EQ(f.IndexKeys(), f.ModelKeys());
  // Updates that move the keys after a deleted one far away empty the leaf it was deleted
  // from, which merges or is freed; the next key deleted lay on that leaf.
  int32_t moved = 1000000;
  for (int32_t start = 16000; start < 28000; start += 1200) {
    auto at = f.keys.lower_bound(start);
    ASSERT_NE(at, f.keys.end());
    std::vector<int32_t> next;
    for (auto it = std::next(at); it != f.keys.end() && next.size() < 60; ++it)
      next.push_back(it->first);
    f.Remove(at->first);
    for (size_t i = 0; i + 1 < next.size(); ++i) f.Move(next[i], moved++);
    f.Remove(next.back());
  }
  EXPECT_EQ(f.IndexKeys(), f.ModelKeys());
  // Whole runs of keys go, so that leaves fall below half full and merge or are freed, with
  // deletes in order from the leaves left between them.
  std::vector<int32_t> run;
  for (const auto& [k, id] : f.keys)
    if (k >= 15000 && k < 25000) run.push_back(k);
  for (int32_t k : run) f.Remove(k);
  EXPECT_EQ(f.IndexKeys(), f.ModelKeys());
  // A random mix of inserts and deletes around a point that moves up the keys.
  std::mt19937 random(7);
  int32_t at = 0;
  for (int i = 0; i < 4000; ++i) {
    at += static_cast<int32_t>(random() % 7);
    const int32_t key = at * 3 + static_cast<int32_t>(random() % 40);
    if (f.keys.count(key) != 0)
      f.Remove(key);
    else if (random() % 3 == 0)
      f.Add(key);
    auto next = f.keys.lower_bound(key);
    if (next != f.keys.end() && random() % 2 == 0) f.Remove(next->first);
  }
  EXPECT_EQ(f.IndexKeys(), f.ModelKeys());
  auto* index = static_cast<TZDBBTreeRecordIndex*>(f.table->IndexManager()->OpenIndex(f.index_id));
  EXPECT_EQ(index->EntryCount(0), static_cast<int64_t>(f.keys.size()));
}

}  // namespace
}  // namespace veltra
