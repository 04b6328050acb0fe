#include "engine/index/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "engine/core/zdb_exception.h"
#include "engine/index/btree_page_format.h"
#include "engine/storage/memory_page_manager.h"
#include "index/int_key_ref.h"
#include "tests/support/native_error.h"

namespace veltra {
namespace {

using test_support::TIntKeyRef;
using Entry = std::pair<int32_t, uint32_t>;  // key, reference
constexpr int32_t kSession = 0;

using test_support::NativeErrorOf;

// A memory page manager that counts page fetches.
class TCountingPageManager : public TZDBMemoryPageManager {
 public:
  using TZDBMemoryPageManager::TZDBMemoryPageManager;
  TZDBPage* GetPage(int32_t session_id, int32_t page_no, uint16_t page_type,
                    bool synchronize_allowed) override {
    ++fetches;
    return TZDBMemoryPageManager::GetPage(session_id, page_no, page_type, synchronize_allowed);
  }
  int64_t fetches = 0;
};

// A tree of int keys over small memory pages, with helpers that speak (key, reference).
class Tree {
 public:
  Tree(uint16_t page_size, int32_t key_size, uint16_t ref_size)
      : pm(page_size), key_ref(key_size, ref_size), tree(&pm, &key_ref) {
    tree.CreateRoot(kSession);
    root = tree.RootPageNo();
  }

  std::vector<uint8_t> Key(int32_t k) const {
    std::vector<uint8_t> b(key_ref.ShortKeySize(), 0);
    TIntKeyRef::Store(b.data(), k);
    for (size_t i = 4; i < b.size(); ++i) b[i] = static_cast<uint8_t>(k + i);  // padding
    return b;
  }
  // References order as numbers: 4 bytes big-endian, or a record identifier (page, item).
  std::vector<uint8_t> Ref(uint32_t r) const {
    std::vector<uint8_t> b(key_ref.ReferenceSize(), 0);
    if (b.size() == 6) {
      TIntKeyRef::Store(b.data(), static_cast<int32_t>(r / 1000));
      b[4] = static_cast<uint8_t>(r % 1000);
      b[5] = static_cast<uint8_t>((r % 1000) >> 8);
    } else {
      for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(r >> (8 * (3 - i)));
    }
    return b;
  }
  uint32_t RefValue(const uint8_t* p) const {
    if (key_ref.ReferenceSize() == 6)
      return static_cast<uint32_t>(TIntKeyRef::Load(p)) * 1000 + (p[4] | p[5] << 8);
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
  }

  bool Insert(int32_t k, uint32_t r) {
    auto key = Key(k), ref = Ref(r);
    return tree.InsertLeafEntry(kSession, key.data(), ref.data());
  }
  bool Delete(int32_t k, uint32_t r) {
    auto key = Key(k), ref = Ref(r);
    return tree.DeleteLeafEntry(kSession, key.data(), ref.data());
  }
  bool Find(int32_t k, uint32_t r, TZDBKeyPath& path) {
    auto key = Key(k), ref = Ref(r);
    return tree.FindEntry(kSession, key.data(), ref.data(), path);
  }
  Entry At(const TZDBKeyPath& path) {
    TZDBBTreePagePtr leaf = tree.GetLeafPage(kSession, path, 20068);
    int32_t e = path.Items[path.Count - 1].EntryNo;
    return {TIntKeyRef::Load(leaf->GetPKey(e)), RefValue(leaf->GetPReference(e))};
  }
  // All entries along the leaf level, forwards, with their approximate positions.
  std::vector<Entry> Scan(std::vector<double>* approx = nullptr,
                          std::vector<TZDBKeyPath>* paths = nullptr) {
    std::vector<Entry> out;
    TZDBKeyPath path;
    if (!tree.GetFirstPosition(kSession, path)) return out;
    do {
      out.push_back(At(path));
      if (approx) approx->push_back(path.GetApproxRecNoInPercents());
      if (paths) paths->push_back(path);
    } while (tree.NextPosition(kSession, path, 20069, 20070));
    return out;
  }
  std::vector<Entry> ScanBackwards() {
    std::vector<Entry> out;
    TZDBKeyPath path;
    if (!tree.GetLastPosition(kSession, path)) return out;
    do out.push_back(At(path));
    while (tree.PriorPosition(kSession, path, 20069, 20071));
    std::reverse(out.begin(), out.end());
    return out;
  }
  int32_t Depth() {
    TZDBKeyPath path;
    if (!tree.GetFirstPosition(kSession, path)) return 1;
    return path.Count;
  }

  TCountingPageManager pm;
  TIntKeyRef key_ref;
  TZDBBTree tree;
  int32_t root;
};

// The entry FindByCondition should give, from the model (ordered by key, then reference).
std::optional<Entry> Expected(const std::multiset<Entry>& model, bool first, int32_t k,
                              TZDBSearchCondition op) {
  auto meets = [&](int32_t key) {
    switch (op) {
      case scEqual:
        return key == k;
      case scLower:
        return key < k;
      case scGreater:
        return key > k;
      case scLowerEqual:
        return key <= k;
      case scGreaterEqual:
        return key >= k;
      case scNone:
        return true;
    }
    return false;
  };
  if (first) {
    for (const Entry& e : model)
      if (meets(e.first)) return e;
  } else {
    for (auto it = model.rbegin(); it != model.rend(); ++it)
      if (meets(it->first)) return *it;
  }
  return std::nullopt;
}

struct PropertyCase {
  uint16_t page_size;
  int32_t key_size;
  uint16_t ref_size;
  int32_t key_range;  // small: many duplicate keys
  uint32_t seed;
  size_t grow_to;  // entries at the end of a growing phase, give or take
};

class BTreeProperty : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(BTreeProperty, MatchesAMultisetModelThroughSplitsMergesAndCollapses) {
  const PropertyCase c = GetParam();
  Tree t(c.page_size, c.key_size, c.ref_size);
  std::mt19937 rng(c.seed);
  std::multiset<Entry> model;
  int max_depth = 1, collapses = 0, previous_depth = 1, steps = 0;
  const TZDBSearchCondition ops[] = {scNone,    scEqual,      scLower,
                                     scGreater, scLowerEqual, scGreaterEqual};

  auto check = [&](bool full) {
    TZDBBTreeIntegrityState state = t.tree.CheckIntegrity(kSession);
    ASSERT_EQ(state.LeafEntryCount, static_cast<int64_t>(model.size()));
    int depth = t.Depth();
    max_depth = std::max(max_depth, depth);
    if (depth < previous_depth) ++collapses;
    previous_depth = depth;
    if (!full) return;
    std::vector<double> approx;
    std::vector<TZDBKeyPath> paths;
    std::vector<Entry> scanned = t.Scan(&approx, &paths);
    ASSERT_TRUE(std::equal(scanned.begin(), scanned.end(), model.begin(), model.end()));
    ASSERT_EQ(t.ScanBackwards(), scanned);
    for (size_t i = 0; i < approx.size(); ++i) {
      ASSERT_GE(approx[i], 0.0);
      ASSERT_LT(approx[i], 1.0);
      if (i > 0) {
        ASSERT_LT(approx[i - 1], approx[i]) << "approximate positions keep order";
      }
    }
    // Bitmap numbers grow along the index order and lead back to their entries.
    const int32_t base = t.tree.MaxEntriesPerPage();
    int64_t previous_bit = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
      int64_t bit = paths[i].GetBitmapRecNoByIndexPosition(base);
      ASSERT_GT(bit, previous_bit);
      previous_bit = bit;
      if (i % 3 != 0) continue;
      TZDBKeyPath back;
      back.FillItemsByBitmapRecNo(bit, base);
      ASSERT_TRUE(t.tree.FillPathByEntryNumbers(kSession, back));
      ASSERT_EQ(back.Compare(paths[i]), 0);
      ASSERT_EQ(t.At(back), scanned[i]);
    }
    for (int probe = 0; probe < 4; ++probe) {
      int32_t k = static_cast<int32_t>(rng() % (c.key_range + 2)) - 1;
      for (TZDBSearchCondition op : ops)
        for (bool first : {true, false}) {
          auto key = t.Key(k);
          TZDBKeyPath path;
          bool found = t.tree.FindByCondition(kSession, first, key.data(), op, path);
          std::optional<Entry> want = Expected(model, first, k, op);
          ASSERT_EQ(found, want.has_value()) << "op " << op << " first " << first << " key " << k;
          if (found) {
            ASSERT_EQ(t.At(path), *want) << "op " << op << " first " << first;
          }
        }
    }
  };

  for (int phase = 0; phase < 6; ++phase) {
    const bool growing = phase % 2 == 0;
    const size_t target = growing ? c.grow_to - 30 + rng() % 60 : rng() % 6;
    while (growing ? model.size() < target : model.size() > target) {
      const int roll = static_cast<int>(rng() % 100);
      if ((growing && roll < 75) || (!growing && roll < 20) || model.empty()) {
        Entry e{static_cast<int32_t>(rng() % c.key_range), rng() % 200};
        ASSERT_TRUE(t.Insert(e.first, e.second));
        model.insert(e);
      } else if (roll % 10 == 0) {
        // An entry that is not there: false, nothing changes.
        Entry e{static_cast<int32_t>(c.key_range + rng() % 5), rng() % 200};
        if (rng() % 2 && !model.empty()) e = {model.begin()->first, 1000 + rng() % 50};
        ASSERT_FALSE(t.Delete(e.first, e.second));
      } else {
        auto it = model.begin();
        std::advance(it, rng() % model.size());
        Entry e = *it;
        TZDBKeyPath path;
        ASSERT_TRUE(t.Find(e.first, e.second, path));
        ASSERT_EQ(t.At(path), e);
        ASSERT_TRUE(t.Delete(e.first, e.second));
        model.erase(it);
      }
      if (rng() % 4 == 0) t.pm.ApplyChanges(kSession);
      ++steps;
      ASSERT_NO_FATAL_FAILURE(check(steps % 10 == 0));
      ASSERT_EQ(t.tree.RootPageNo(), t.root) << "the root page never moves";
    }
    ASSERT_NO_FATAL_FAILURE(check(true));
  }
  EXPECT_GE(max_depth, 3) << "splits reached three levels";
  EXPECT_GE(collapses, 2) << "the root collapsed";
  // Emptying the tree gives every page but the root back.
  for (const Entry& e : std::vector<Entry>(model.begin(), model.end()))
    ASSERT_TRUE(t.Delete(e.first, e.second));
  t.pm.ApplyChanges(kSession);
  EXPECT_EQ(t.pm.GetPageCount(), 1);
  EXPECT_TRUE(t.Scan().empty());
}

INSTANTIATE_TEST_SUITE_P(
    SmallPages, BTreeProperty,
    ::testing::Values(PropertyCase{96, 8, 4, 12, 1, 150},   // 6 entries a page, few distinct keys
                      PropertyCase{90, 8, 4, 40, 2, 150},   // pages exactly full at 6 entries
                      PropertyCase{128, 4, 6, 3, 3, 150},   // record identifiers, 3 distinct keys
                      PropertyCase{80, 16, 4, 1000, 4, 80}  // 3 entries a page, distinct keys
                      ));

TEST(BTree, EmptyTreeFindsNothing) {
  Tree t(256, 4, 4);
  TZDBKeyPath path;
  auto key = t.Key(1), ref = t.Ref(1);
  EXPECT_FALSE(t.tree.GetFirstPosition(kSession, path));
  EXPECT_FALSE(t.tree.GetLastPosition(kSession, path));
  EXPECT_FALSE(t.tree.FindEntry(kSession, key.data(), ref.data(), path));
  for (int op = scNone; op <= scGreaterEqual; ++op)
    EXPECT_FALSE(t.tree.FindByCondition(kSession, true, key.data(),
                                        static_cast<TZDBSearchCondition>(op), path));
  EXPECT_FALSE(t.Delete(1, 1));
  EXPECT_EQ(t.tree.CheckIntegrity(kSession).LeafEntryCount, 0);
  EXPECT_EQ(NativeErrorOf([&] { t.tree.NextPosition(kSession, path, 20069, 20070); }), 20069);
  // Node entries never go into a leaf.
  TZDBBTreePagePtr root = t.tree.GetRootPage(kSession);
  EXPECT_EQ(NativeErrorOf([&] { root->InsertNodeEntry(kSession, key.data(), ref.data(), path); }),
            20020);
  EXPECT_EQ(NativeErrorOf([&] { root->DeleteNodeEntry(kSession, path, true, nullptr); }), 20024);
  EXPECT_EQ(NativeErrorOf([&] { root->RemoveEntry(0); }), 20025);
}

TEST(BTree, RootSplitKeepsTheRootPageAndHalvesTheEntries) {
  Tree t(96, 8, 4);  // (96 - 18) / 12 = 6 entries a page
  for (int k = 0; k < 6; ++k) t.Insert(k * 10, 0);
  EXPECT_EQ(t.Depth(), 1);
  t.Insert(25, 0);  // the seventh entry splits the root leaf
  EXPECT_EQ(t.Depth(), 2);
  TZDBBTreePagePtr root = t.tree.GetRootPage(kSession);
  EXPECT_EQ(root->PageNo(), t.root);
  EXPECT_FALSE(root->IsLeaf());
  ASSERT_EQ(root->EntryCount(), 2);
  TZDBBTreePagePtr left = t.tree.GetPage(kSession, root->ChildPageNo(0));
  TZDBBTreePagePtr right = t.tree.GetPage(kSession, root->ChildPageNo(1));
  EXPECT_EQ(left->EntryCount(), 3);  // 7 div 2
  EXPECT_EQ(right->EntryCount(), 4);
  EXPECT_EQ(left->RightPageNo(), right->PageNo());
  EXPECT_EQ(right->LeftPageNo(), left->PageNo());
  EXPECT_EQ(TIntKeyRef::Load(root->GetPKey(1)), 25);  // first key of the right page
  EXPECT_FALSE(left->IsRoot());
  // Entry numbers of another shape do not name an entry.
  TZDBKeyPath path;
  path.FillItemsByBitmapRecNo(2, t.tree.MaxEntriesPerPage());  // one level: the tree has two
  EXPECT_FALSE(t.tree.FillPathByEntryNumbers(kSession, path));
  path.Clear();
  path.AddItem(-1, 1, 0);
  path.AddItem(-1, 3, 0);  // the right leaf holds four entries
  ASSERT_TRUE(t.tree.FillPathByEntryNumbers(kSession, path));
  EXPECT_EQ(t.At(path), (Entry{50, 0}));
  path.Items[1].EntryNo = 4;
  EXPECT_FALSE(t.tree.FillPathByEntryNumbers(kSession, path));
}

TEST(BTree, EqualKeysKeepReferenceOrderAndExactDuplicatesAreKept) {
  Tree t(96, 8, 4);
  for (uint32_t r : {50u, 10u, 30u, 20u, 40u, 30u, 60u, 5u}) t.Insert(7, r);
  std::vector<Entry> want = {{7, 5}, {7, 10}, {7, 20}, {7, 30}, {7, 30}, {7, 40}, {7, 50}, {7, 60}};
  EXPECT_EQ(t.Scan(), want);
  EXPECT_TRUE(t.Delete(7, 30));
  EXPECT_TRUE(t.Delete(7, 30));
  EXPECT_FALSE(t.Delete(7, 30));
  EXPECT_EQ(t.Scan().size(), 6u);
}

// A page emptied while both its neighbours are exactly full is still unlinked, so stepping
// never lands on an empty page.
TEST(BTree, EmptiedPageBetweenFullNeighboursIsUnlinked) {
  Tree t(90, 8, 4);  // 18 + 6 * 12 = 90: six entries fill a page exactly
  for (int k : {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}) t.Insert(k, 0);
  // Leaves: [10 20 30] [40 50 60] [70 80 90 100].
  for (int k : {11, 12, 13, 71, 72}) t.Insert(k, 0);
  t.Delete(50, 0);
  t.Delete(60, 0);  // the middle leaf holds 40 alone; its neighbours hold six entries each
  TZDBKeyPath path;
  auto key = t.Key(40);
  ASSERT_TRUE(t.tree.FindByCondition(kSession, true, key.data(), scEqual, path));
  const int32_t middle = path.Items[path.Count - 1].PageNo;
  {
    TZDBBTreePagePtr page = t.tree.GetPage(kSession, middle);
    ASSERT_EQ(page->EntryCount(), 1);
    TZDBBTreePagePtr left = t.tree.GetPage(kSession, page->LeftPageNo());
    TZDBBTreePagePtr right = t.tree.GetPage(kSession, page->RightPageNo());
    ASSERT_EQ(left->EntryCount(), 6);
    ASSERT_EQ(right->EntryCount(), 6);
  }
  ASSERT_TRUE(t.Delete(40, 0));
  TZDBBTreeIntegrityState state = t.tree.CheckIntegrity(kSession);
  EXPECT_EQ(state.LeafEntryCount, 12);
  std::vector<Entry> scanned = t.Scan();
  ASSERT_EQ(scanned.size(), 12u);
  EXPECT_EQ(scanned[5], (Entry{30, 0}));
  EXPECT_EQ(scanned[6], (Entry{70, 0}));
  EXPECT_EQ(t.ScanBackwards(), scanned);
  t.pm.ApplyChanges(kSession);
  EXPECT_FALSE(t.pm.IsAllocated(middle));
}

// Among many equal keys a search descends by key and reference: a few pages per level, not a
// walk over the duplicates.
TEST(BTree, SearchAmongManyEqualKeysVisitsFewPages) {
  Tree t(512, 8, 4);
  const uint32_t n = 8000;
  for (uint32_t r = 0; r < n; ++r) t.Insert(r % 2, r);  // two distinct keys
  t.pm.ApplyChanges(kSession);
  const int32_t depth = t.Depth();
  ASSERT_GE(depth, 3);
  for (uint32_t r : {0u, 1u, n / 2, n / 2 + 1, n - 2, n - 1, 4321u}) {
    t.pm.fetches = 0;
    TZDBKeyPath path;
    ASSERT_TRUE(t.Find(r % 2, r, path));
    EXPECT_EQ(t.At(path), (Entry{static_cast<int32_t>(r % 2), r}));
    // Ties in a node compare with the child's first leaf entry: about log2(fanout) descents
    // of at most depth pages on each level, far below the n / 40 leaves of duplicates.
    EXPECT_LT(t.pm.fetches, 8 * depth * depth) << "reference " << r;
  }
  t.pm.fetches = 0;
  EXPECT_TRUE(t.Delete(1, n - 1));
  EXPECT_LT(t.pm.fetches, 8 * depth * depth);
}

// Where a walk goes on from an entry that is gone: the nearest entries around its key and
// reference, among many equal keys and across leaf boundaries, against the ordered model.
TEST(BTree, NearestEntryAroundAMissingOneFollowsKeyThenReference) {
  Tree t(512, 8, 4);
  std::multiset<Entry> model;
  std::mt19937 rng(5);
  for (uint32_t r = 0; r < 3000; r += 2) {
    const int32_t k = static_cast<int32_t>(rng() % 7);
    t.Insert(k, r);
    model.insert({k, r});
  }
  ASSERT_GE(t.Depth(), 3);
  for (int probe = 0; probe < 400; ++probe) {
    // Odd references are never in the tree; even ones are, for the key they were given.
    const int32_t k = static_cast<int32_t>(rng() % 9) - 1;
    const uint32_t r = static_cast<uint32_t>(rng() % 3002);
    const Entry at{k, r};
    for (const bool forward : {true, false}) {
      std::optional<Entry> want;
      if (forward) {
        auto it = model.upper_bound(at);
        if (it != model.end()) want = *it;
      } else {
        auto it = model.lower_bound(at);
        if (it != model.begin()) want = *std::prev(it);
      }
      TZDBKeyPath path;
      auto key = t.Key(k), ref = t.Ref(r);
      const bool found = t.tree.FindNearestEntry(kSession, key.data(), ref.data(), forward, path);
      ASSERT_EQ(found, want.has_value()) << k << " " << r << " " << forward;
      if (found) {
        ASSERT_EQ(t.At(path), *want) << k << " " << r << " " << forward;
      }
    }
  }
  Tree empty(512, 8, 4);
  TZDBKeyPath path;
  auto key = empty.Key(1), ref = empty.Ref(1);
  EXPECT_FALSE(empty.tree.FindNearestEntry(kSession, key.data(), ref.data(), true, path));
}

// A unique-key tree filled and thinned through the one-descent probe and insert, in random
// order and in ascending order, against a set: the probe finds exactly the keys present, the
// place it gives takes the entry in order, and the ordinary search by key and reference
// still finds every entry afterwards (so deleting by it works).
TEST(BTree, KeyPlaceProbeAndInsertMatchASetModel) {
  for (const bool ascending : {false, true}) {
    Tree t(96, 8, 4);
    std::set<int32_t> model;
    std::mt19937 rng(ascending ? 11 : 12);
    for (int step = 0; step < 3000; ++step) {
      const int32_t k = ascending ? step : static_cast<int32_t>(rng() % 400);
      auto key = t.Key(k);
      TZDBKeyPath place;
      const bool found = t.tree.FindKeyPlace(kSession, key.data(), place);
      ASSERT_EQ(found, model.count(k) == 1) << "key " << k << " step " << step;
      if (found) {
        ASSERT_EQ(t.At(place).first, k);
        // Present keys leave half the time, so that separators outlive their entries.
        if (rng() % 2 == 0) {
          ASSERT_TRUE(t.Delete(k, t.At(place).second));
          model.erase(k);
        }
        continue;
      }
      auto ref = t.Ref(static_cast<uint32_t>(rng() % 100000));
      t.tree.InsertLeafEntryAt(kSession, place, key.data(), ref.data());
      model.insert(k);
      if (ascending && step % 3 == 0) {
        // Thin out behind the growing end too.
        const int32_t gone = static_cast<int32_t>(rng() % (step + 1));
        if (model.count(gone) == 1) {
          TZDBKeyPath at;
          ASSERT_TRUE(t.tree.FindKeyPlace(kSession, t.Key(gone).data(), at));
          ASSERT_TRUE(t.Delete(gone, t.At(at).second));
          model.erase(gone);
        }
      }
    }
    ASSERT_GE(t.Depth(), 3);
    EXPECT_EQ(t.tree.CheckIntegrity(kSession).LeafEntryCount, static_cast<int64_t>(model.size()));
    std::vector<int32_t> keys;
    for (const Entry& e : t.Scan()) {
      keys.push_back(e.first);
      TZDBKeyPath path;
      ASSERT_TRUE(t.Find(e.first, e.second, path)) << e.first;
    }
    EXPECT_EQ(keys, std::vector<int32_t>(model.begin(), model.end()));
  }
}

// Entries added after the equal keys by a descent by key alone, with references mostly
// ascending (records appended) and now and then lower (a reused slot, which takes the full
// search), among many equal keys and with deletions: the tree holds the model's entries in
// order, passes its integrity walk, and finds each entry by key and reference.
TEST(BTree, InsertAfterEqualKeysKeepsKeyThenReferenceOrder) {
  for (const int32_t key_range : {3, 40}) {
    Tree t(96, 8, 4);
    std::multiset<Entry> model;
    std::mt19937 rng(static_cast<uint32_t>(key_range));
    uint32_t next_ref = 1000;
    for (int step = 0; step < 2500; ++step) {
      const int32_t k = static_cast<int32_t>(rng() % key_range);
      const uint32_t r = rng() % 8 == 0 ? static_cast<uint32_t>(rng() % next_ref) : next_ref++;
      if (model.count({k, r}) != 0) continue;
      auto key = t.Key(k), ref = t.Ref(r);
      t.tree.InsertLeafEntryAfterEqualKeys(kSession, key.data(), ref.data());
      model.insert({k, r});
      if (rng() % 4 == 0) {
        // A random present entry leaves, so that runs of equal keys start and end anywhere.
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        ASSERT_TRUE(t.Delete(it->first, it->second));
        model.erase(it);
      }
    }
    ASSERT_GE(t.Depth(), 3);
    EXPECT_EQ(t.tree.CheckIntegrity(kSession).LeafEntryCount, static_cast<int64_t>(model.size()));
    const std::vector<Entry> scanned = t.Scan();
    EXPECT_EQ(scanned, std::vector<Entry>(model.begin(), model.end()));
    for (const Entry& e : scanned) {
      TZDBKeyPath path;
      ASSERT_TRUE(t.Find(e.first, e.second, path)) << e.first << " " << e.second;
    }
  }
}

// A key whose entry went in at the end of the left leaf while the separator of the next leaf
// equals it: the descent by key reaches the next leaf, and the probe must still see the key
// there on the neighbour.
TEST(BTree, KeyPlaceProbeSeesAnEqualKeyAtTheEndOfTheLeftLeaf) {
  Tree t(90, 8, 4);  // six entries a page
  // Leaves [10 20 30] [40 41 42 43 50 60] [70 80 90 100]: the middle one stays above half
  // when its first key leaves, so no merge moves the separator.
  for (int k = 10; k <= 100; k += 10) t.Insert(k, 5);
  for (int k : {41, 42, 43}) t.Insert(k, 5);
  ASSERT_GE(t.Depth(), 2);
  // The first key of a leaf right of the first one: its separator stays when it leaves.
  TZDBKeyPath path;
  ASSERT_TRUE(t.tree.GetFirstPosition(kSession, path));
  int32_t separator_key = 0;
  {
    TZDBBTreePagePtr first = t.tree.GetLeafPage(kSession, path, 20068);
    TZDBBTreePagePtr second = t.tree.GetPage(kSession, first->RightPageNo());
    separator_key = TIntKeyRef::Load(second->GetPKey(0));
  }
  ASSERT_TRUE(t.Delete(separator_key, 5));
  // Back in with a lower reference, the ordinary insert puts it at the end of the left leaf.
  ASSERT_TRUE(t.Insert(separator_key, 1));
  ASSERT_TRUE(t.Find(separator_key, 1, path));
  ASSERT_TRUE(t.tree.GetFirstPosition(kSession, path));
  {
    TZDBKeyPath at;
    ASSERT_TRUE(t.Find(separator_key, 1, at));
    ASSERT_EQ(at.Items[at.Count - 1].PageNo, path.Items[path.Count - 1].PageNo)
        << "the fixture must put the key on the left leaf";
  }
  TZDBKeyPath place;
  auto key = t.Key(separator_key);
  ASSERT_TRUE(t.tree.FindKeyPlace(kSession, key.data(), place));
  EXPECT_EQ(t.At(place), (Entry{separator_key, 1}));
  // The delete by key reaches it there too.
  auto ref = t.Ref(1);
  ASSERT_TRUE(t.tree.DeleteUniqueLeafEntry(kSession, key.data(), ref.data()));
  const std::vector<Entry> scanned = t.Scan();
  EXPECT_EQ(std::count(scanned.begin(), scanned.end(), Entry{separator_key, 1}), 0);
  EXPECT_EQ(t.tree.CheckIntegrity(kSession).LeafEntryCount, 12);
}

// Unique keys removed by a descent by key alone, in random order, with now and then a wrong
// reference (nothing goes) and a key that is not there: the tree keeps exactly the model's
// entries, in order and whole, down to empty (leaves that run low are merged by the full
// delete).
TEST(BTree, UniqueDeleteByKeyMatchesASetModel) {
  Tree t(96, 8, 4);
  std::map<int32_t, uint32_t> model;  // key -> reference
  std::mt19937 rng(21);
  for (int32_t k = 0; k < 600; ++k) {
    if (rng() % 3 == 0) continue;
    const uint32_t r = rng() % 100000;
    t.Insert(k, r);
    model[k] = r;
  }
  ASSERT_GE(t.Depth(), 3);
  std::vector<int32_t> order;
  for (const auto& [k, r] : model) order.push_back(k);
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t i = 0; i < order.size(); ++i) {
    const int32_t k = order[i];
    auto key = t.Key(k);
    auto wrong = t.Ref(model[k] + 1);
    EXPECT_FALSE(t.tree.DeleteUniqueLeafEntry(kSession, key.data(), wrong.data())) << k;
    auto absent = t.Key(1000 + k);
    EXPECT_FALSE(t.tree.DeleteUniqueLeafEntry(kSession, absent.data(), wrong.data()));
    auto ref = t.Ref(model[k]);
    ASSERT_TRUE(t.tree.DeleteUniqueLeafEntry(kSession, key.data(), ref.data())) << k;
    model.erase(k);
    if (i % 50 == 0 || model.empty()) {
      ASSERT_EQ(t.tree.CheckIntegrity(kSession).LeafEntryCount, static_cast<int64_t>(model.size()));
      std::vector<Entry> want;
      for (const auto& [mk, mr] : model) want.push_back({mk, mr});
      ASSERT_EQ(t.Scan(), want);
    }
  }
  EXPECT_EQ(t.Depth(), 1);
}

// A place that went stale (its leaf changed after the probe) is not trusted: the entry still
// lands in order.
TEST(BTree, StaleKeyPlaceFallsBackToAFullInsert) {
  Tree t(96, 8, 4);
  for (int k = 0; k < 60; k += 2) t.Insert(k, 0);
  TZDBKeyPath place;
  auto key = t.Key(31);
  ASSERT_FALSE(t.tree.FindKeyPlace(kSession, key.data(), place));
  for (int k : {29, 33, 27, 35, 25}) t.Insert(k, 0);  // the leaf splits and shifts
  auto ref = t.Ref(7);
  t.tree.InsertLeafEntryAt(kSession, place, key.data(), ref.data());
  std::vector<Entry> scanned = t.Scan();
  EXPECT_TRUE(std::is_sorted(scanned.begin(), scanned.end()));
  EXPECT_EQ(std::count(scanned.begin(), scanned.end(), Entry{31, 7}), 1);
  EXPECT_EQ(t.tree.CheckIntegrity(kSession).LeafEntryCount, 36);
}

// An insert at the end of the last leaf that does not split it reports so and leaves the place
// naming the new entry, as the last position names it; the next larger key goes in at that place
// with the entry number moved one past it. Splits and inserts elsewhere report nothing.
TEST(BTree, AppendAtTheLastLeafLeavesThePlaceOfTheNewEntry) {
  Tree t(96, 8, 4);
  TZDBKeyPath kept;
  bool have_kept = false;
  int appended = 0;
  int splits = 0;
  for (int32_t k = 0; k < 400; k += 2) {
    auto key = t.Key(k);
    auto ref = t.Ref(static_cast<uint32_t>(k));
    TZDBKeyPath place;
    if (have_kept) {
      place.Assign(kept);
      place.Items[place.Count - 1].EntryNo = place.Items[place.Count - 1].EntryCount;
    } else {
      ASSERT_FALSE(t.tree.FindKeyPlace(kSession, key.data(), place));
    }
    const int32_t depth_before = t.Depth();
    const int32_t leaf_count_before = place.Items[place.Count - 1].EntryCount;
    have_kept = t.tree.InsertLeafEntryAt(kSession, place, key.data(), ref.data());
    TZDBKeyPath last;
    ASSERT_TRUE(t.tree.GetLastPosition(kSession, last));
    const TZDBKeyPathItem& leaf = last.Items[last.Count - 1];
    if (have_kept) {
      ++appended;
      ASSERT_EQ(t.Depth(), depth_before);
      ASSERT_EQ(place.Count, last.Count) << k;
      for (int32_t level = 0; level < last.Count; ++level) {
        EXPECT_EQ(place.Items[level].PageNo, last.Items[level].PageNo) << k;
        EXPECT_EQ(place.Items[level].EntryNo, last.Items[level].EntryNo) << k;
        EXPECT_EQ(place.Items[level].EntryCount, last.Items[level].EntryCount) << k;
      }
      EXPECT_EQ(leaf.EntryCount, leaf_count_before + 1);
      kept.Assign(place);
    } else {
      // Only a split ends the run: the last leaf then holds fewer entries than before plus one.
      ++splits;
      EXPECT_LT(leaf.EntryCount, leaf_count_before + 1) << k;
    }
    ASSERT_EQ(t.At(last).first, k);
  }
  EXPECT_GT(splits, 10);
  EXPECT_GT(appended, splits);
  EXPECT_EQ(appended + splits, 200);
  ASSERT_GE(t.Depth(), 3);
  EXPECT_EQ(t.tree.CheckIntegrity(kSession).LeafEntryCount, 200);
  // A key that goes anywhere but after the last entry reports no append.
  auto key = t.Key(101);
  auto ref = t.Ref(101);
  TZDBKeyPath place;
  ASSERT_FALSE(t.tree.FindKeyPlace(kSession, key.data(), place));
  EXPECT_FALSE(t.tree.InsertLeafEntryAt(kSession, place, key.data(), ref.data()));
  std::vector<Entry> scanned = t.Scan();
  EXPECT_EQ(scanned.size(), 201u);
  EXPECT_TRUE(std::is_sorted(scanned.begin(), scanned.end()));
}

TEST(BTree, KeysThatLeaveFewerThanThreeEntriesAPageAreRefused) {
  TZDBMemoryPageManager pm(96);
  TIntKeyRef fits(22, 4);  // 18 + 3 * 26 = 96
  TIntKeyRef wide(23, 4);  // 3 * 27 > 78
  TIntKeyRef wide_ref(20, 9);
  EXPECT_NO_THROW(TZDBBTree(&pm, &fits));
  EXPECT_EQ(NativeErrorOf([&] { TZDBBTree tree(&pm, &wide); }), 20023);
  EXPECT_EQ(NativeErrorOf([&] { TZDBBTree tree(&pm, &wide_ref); }), 20023);
}

TEST(BTree, EmptyAndDropGiveThePagesBack) {
  Tree t(96, 8, 4);
  for (int k = 0; k < 200; ++k) t.Insert(k, 0);
  t.pm.ApplyChanges(kSession);
  EXPECT_GT(t.pm.GetPageCount(), 30);
  t.tree.EmptyTree(kSession);
  t.pm.ApplyChanges(kSession);
  EXPECT_EQ(t.pm.GetPageCount(), 1);
  EXPECT_TRUE(t.Scan().empty());
  EXPECT_EQ(t.tree.RootPageNo(), t.root);
  for (int k = 0; k < 50; ++k) t.Insert(k, 0);
  t.tree.DropTree(kSession);
  t.pm.ApplyChanges(kSession);
  EXPECT_EQ(t.pm.GetPageCount(), 0);
  EXPECT_EQ(t.tree.RootPageNo(), -1);
}

TEST(BTree, CancelledChangesLeaveTheTreeAsApplied) {
  Tree t(96, 8, 4);
  for (int k = 0; k < 40; ++k) t.Insert(k, 0);
  t.pm.ApplyChanges(kSession);
  // A memory page manager writes pages in place, so cancelling is only meaningful for the
  // pages it adds: they go back to the free space.
  const int32_t before = t.pm.GetPageCount();
  t.pm.CancelChanges(kSession);
  EXPECT_EQ(t.pm.GetPageCount(), before);
  EXPECT_EQ(t.tree.CheckIntegrity(kSession).LeafEntryCount, 40);
}

// Damaged pages raise; nothing loops or reads outside a page.
class DamagedTree : public ::testing::Test {
 protected:
  DamagedTree() : t(96, 8, 4) {
    for (int k = 0; k < 60; ++k) t.Insert(k, 0);
    t.pm.ApplyChanges(kSession);
    TZDBBTreePagePtr root = t.tree.GetRootPage(kSession);
    child = root->ChildPageNo(0);
  }
  // Writes straight into a page's stored bytes, as damage on storage would.
  void Poke(int32_t page_no, int32_t offset, std::vector<uint8_t> bytes) {
    TZDBBTreePagePtr page = t.tree.GetPage(kSession, page_no);
    std::memcpy(page->PageData() + offset, bytes.data(), bytes.size());
  }
  Tree t;
  int32_t child = -1;
};

TEST_F(DamagedTree, EntryCountPastThePageRaises) {
  Poke(child, btree_format::kEntryCount, {0xFF, 0x00});
  EXPECT_EQ(NativeErrorOf([&] { t.tree.CheckIntegrity(kSession); }), 20026);
  EXPECT_EQ(NativeErrorOf([&] { t.Scan(); }), 20026);
  EXPECT_EQ(NativeErrorOf([&] { t.Insert(1, 1); }), 20026);
}

TEST_F(DamagedTree, KeySizeOtherThanTheTreesRaises) {
  Poke(child, btree_format::kKeyPrefixSize, {4, 0});
  EXPECT_EQ(NativeErrorOf([&] { t.tree.CheckIntegrity(kSession); }), 20026);
}

TEST_F(DamagedTree, ChildPointingAtAnAncestorRaises) {
  // The first node below the root points back at the root: a cycle.
  TZDBBTreePagePtr page = t.tree.GetPage(kSession, child);
  ASSERT_FALSE(page->IsLeaf());
  const int32_t offset = page->EntriesOffset() + page->KeyPrefixSize();
  page.reset();
  std::vector<uint8_t> bytes(4);
  btree_format::StoreI32(bytes.data(), t.root);
  Poke(child, offset, bytes);
  EXPECT_EQ(NativeErrorOf([&] { t.tree.CheckIntegrity(kSession); }), 20032);
  EXPECT_EQ(NativeErrorOf([&] { t.Scan(); }), 20035);  // a child is never the root
}

TEST_F(DamagedTree, NegativeChildPageRaises) {
  TZDBBTreePagePtr page = t.tree.GetPage(kSession, child);
  const int32_t offset = page->EntriesOffset() + page->KeyPrefixSize();
  page.reset();
  Poke(child, offset, {0xFE, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(NativeErrorOf([&] { t.Scan(); }), 20035);
}

TEST_F(DamagedTree, BrokenLeafLinkRaisesWhileStepping) {
  TZDBKeyPath path;
  ASSERT_TRUE(t.tree.GetFirstPosition(kSession, path));
  const int32_t leaf = path.Items[path.Count - 1].PageNo;
  std::vector<uint8_t> bytes(4);
  btree_format::StoreI32(bytes.data(), leaf + 1000);
  Poke(leaf, btree_format::kRightPageNo, bytes);
  EXPECT_NE(NativeErrorOf([&] { t.Scan(); }), 0);
  btree_format::StoreI32(bytes.data(), -1);
  Poke(leaf, btree_format::kRightPageNo, bytes);
  EXPECT_EQ(NativeErrorOf([&] { t.Scan(); }), 20070);
  EXPECT_EQ(NativeErrorOf([&] { t.tree.CheckIntegrity(kSession); }), 20034);
}

TEST_F(DamagedTree, KeysOutOfOrderAreReported) {
  TZDBKeyPath path;
  ASSERT_TRUE(t.tree.GetFirstPosition(kSession, path));
  const int32_t leaf = path.Items[path.Count - 1].PageNo;
  std::vector<uint8_t> bytes(4);
  btree_format::StoreI32(bytes.data(), 1000);
  Poke(leaf, btree_format::kHeaderSize, bytes);  // entry 0 now above entry 1
  EXPECT_EQ(NativeErrorOf([&] { t.tree.CheckIntegrity(kSession); }), 20028);
}

}  // namespace
}  // namespace veltra
