// Navigation, record counts and record numbers of restricted views against a brute-force
// model on random data, in both directions, through rounds of inserts and deletes, on every
// storage kind (the temporary kind only appends). Each round walks the view step by step by
// searches first, then again through the record bitmap once a record count has built it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <tuple>

#include "tests/tables/cursor_test_util.h"

namespace veltra::test_support {
namespace {

constexpr int32_t kNull = -9999;

struct Rec {
  int32_t id, a, b;
  TZDBPageItemID rid;
};

struct View {
  std::string name;
  std::string index;  // "" for physical order
  std::vector<TCompare> filter;
  bool range = false;
  int32_t lo = 0, hi = 0;
  bool lo_exclusive = false, hi_exclusive = false;
  int32_t distinct = 0;
};

bool Passes(const Rec& r, const std::vector<TCompare>& filter) {
  for (const TCompare& t : filter) {
    const int32_t v = t.Field == "A" ? r.a : r.b;
    if (v == kNull) return false;
    const bool ok = t.Op == scEqual        ? v == t.Value
                    : t.Op == scLower      ? v < t.Value
                    : t.Op == scGreater    ? v > t.Value
                    : t.Op == scLowerEqual ? v <= t.Value
                                           : v >= t.Value;
    if (!ok) return false;
  }
  return true;
}

// A record's place in the view's order.
std::tuple<int32_t, int32_t, int32_t, int32_t> OrderKey(const Rec& r, const View& v) {
  const int32_t a = v.index.empty() ? 0 : r.a;
  const int32_t b = v.index == "IAB" ? r.b : 0;
  return std::make_tuple(a, b, r.rid.PageNo, int32_t{r.rid.PageItemNo});
}

std::vector<int32_t> Expected(const std::vector<Rec>& recs, const View& v) {
  std::vector<Rec> out;
  for (const Rec& r : recs) {
    if (!Passes(r, v.filter)) continue;
    if (v.range) {
      // The range is on the first index column; NULL sorts below every value.
      if (r.a == kNull || (v.lo_exclusive ? r.a <= v.lo : r.a < v.lo)) continue;
      if (v.hi_exclusive ? r.a >= v.hi : r.a > v.hi) continue;
    }
    out.push_back(r);
  }
  std::sort(out.begin(), out.end(),
            [&](const Rec& x, const Rec& y) { return OrderKey(x, v) < OrderKey(y, v); });
  std::vector<int32_t> ids;
  for (size_t i = 0; i < out.size(); ++i) {
    if (v.distinct > 0 && i > 0 && out[i].a == out[i - 1].a) continue;
    ids.push_back(out[i].id);
  }
  return ids;
}

// The random data's seed: the given one, or VELTRA_MODEL_SEED to try others.
uint32_t ModelSeed(uint32_t Default) {
  const char* text = std::getenv("VELTRA_MODEL_SEED");
  return text != nullptr && *text != 0 ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10))
                                       : Default;
}

class CursorModel : public ::testing::TestWithParam<TStorage> {};

TEST_P(CursorModel, RestrictedViewsMatchABruteForceModelThroughChanges) {
  CursorFixture f(GetParam());
  const bool can_delete = GetParam() != TStorage::Temporary;
  f.Create({{"IA", {"A"}}, {"IAB", {"A", "B"}}});
  std::mt19937 rng(ModelSeed(20240607));
  std::vector<Rec> recs;
  int32_t next_id = 1;
  auto insert = [&] {
    const int32_t a = rng() % 10 == 0 ? kNull : static_cast<int32_t>(rng() % 20);
    const int32_t b = static_cast<int32_t>(rng() % 6);
    const int32_t id = next_id++;
    recs.push_back({id, a, b, f.Insert(id, a, b, "")});
  };
  for (int i = 0; i < 250; ++i) insert();

  const std::vector<View> views = {
      {"physical, B >= 2", "", {{"B", scGreaterEqual, 2}}},
      {"IA, range (5, 12], B <= 3", "IA", {{"B", scLowerEqual, 3}}, true, 5, 12, true, false},
      {"IA, A > 8", "IA", {{"A", scGreater, 8}}},
      {"physical, A < 6 by the other index", "", {{"A", scLower, 6}}},
      {"IAB, distinct A, range [3, 30)", "IAB", {}, true, 3, 30, false, true, 1},
      {"IAB, 4 <= A <= 10, B > 0",
       "IAB",
       {{"A", scGreaterEqual, 4}, {"A", scLowerEqual, 10}, {"B", scGreater, 0}}},
      {"IA, A = 7 by merged bounds", "IA", {{"A", scGreaterEqual, 7}, {"A", scLowerEqual, 7}}},
  };
  std::vector<TZDBCursor*> cursors;
  for (const View& v : views) {
    TZDBCursor* c = f.Open();
    c->SetIndexName(v.index);
    if (!v.filter.empty()) c->ActivateFilters(std::make_unique<TTestFilter>(v.filter));
    if (v.range) {
      ZDBMemPtr lo = CursorFixture::Key(c, {{"A", v.lo}});
      ZDBMemPtr hi = CursorFixture::Key(c, {{"A", v.hi}});
      c->ApplyRange(Bytes(lo), Bytes(hi), 1, 1, v.lo_exclusive, v.hi_exclusive);
    }
    c->ApplyDistinct(v.distinct);
    cursors.push_back(c);
  }

  for (int round = 0; round < 4; ++round) {
    for (size_t vi = 0; vi < views.size(); ++vi) {
      SCOPED_TRACE(views[vi].name + ", round " + std::to_string(round));
      TZDBCursor* c = cursors[vi];
      const std::vector<int32_t> expected = Expected(recs, views[vi]);
      // The table changed since the last round: the steps search; after the record count
      // they walk the bitmap.
      for (const bool from_bitmap : {false, true}) {
        SCOPED_TRACE(from_bitmap ? "through the bitmap" : "by searches");
        std::vector<int32_t> forward, backward;
        bool ok = c->First();
        // A first step that scans another index sees every match at once and keeps them in
        // the bitmap for the steps after it.
        const TZDBSearchStats first = c->LastSearchStats();
        const bool filled =
            !from_bitmap && first.ScanIndexID != -1 && first.ScanIndexID != c->FIndexID;
        if (views[vi].name.find("other index") != std::string::npos && !from_bitmap) {
          EXPECT_TRUE(filled);
        }
        for (; ok; ok = c->Next()) {
          forward.push_back(f.Int(c, "ID"));
          ASSERT_EQ(c->LastSearchStats().FromBitmap, from_bitmap || filled);
        }
        EXPECT_TRUE(c->LastPosition);
        for (bool ok = c->Last(); ok; ok = c->Prior()) backward.push_back(f.Int(c, "ID"));
        EXPECT_TRUE(c->FirstPosition);
        std::reverse(backward.begin(), backward.end());
        ASSERT_EQ(forward, expected);
        ASSERT_EQ(backward, expected);
        ASSERT_EQ(c->GetRecordCount(), static_cast<int64_t>(expected.size()));
      }
      for (int k = 0; k < 8 && !expected.empty(); ++k) {
        const int64_t recno = 1 + static_cast<int64_t>(rng() % expected.size());
        c->SetRecNo(recno);
        ASSERT_EQ(f.Int(c, "ID"), expected[recno - 1]) << recno;
        ASSERT_EQ(c->GetRecNo(), recno);
        // Stepping from a record number continues in order.
        if (recno < static_cast<int64_t>(expected.size())) {
          ASSERT_TRUE(c->Next());
          ASSERT_EQ(f.Int(c, "ID"), expected[recno]);
        }
      }
    }
    // Changes: deletes of random records and new inserts.
    for (int i = 0; i < 40 && can_delete && !recs.empty(); ++i) {
      const size_t at = rng() % recs.size();
      f.Delete(recs[at].rid);
      recs.erase(recs.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (int i = 0; i < 30; ++i) insert();
    // Updates move records within and across the views' orders.
    for (int i = 0; i < 30 && can_delete; ++i) {
      Rec& r = recs[rng() % recs.size()];
      r.a = rng() % 10 == 0 ? kNull : static_cast<int32_t>(rng() % 20);
      r.b = static_cast<int32_t>(rng() % 6);
      f.Update(r.rid, r.a, r.b);
    }
  }
}

// A cursor stands on a record that another cursor deletes: its next step goes on from the
// record's place in the cursor's order.
TEST_P(CursorModel, StepsGoOnFromARecordDeletedThroughAnotherCursor) {
  if (GetParam() == TStorage::Temporary) GTEST_SKIP() << "temporary tables only append";
  CursorFixture f(GetParam());
  f.Create({{"IA", {"A"}}, {"IAB", {"A", "B"}}});
  std::mt19937 rng(ModelSeed(77));
  std::vector<Rec> recs;
  for (int32_t id = 1; id <= 150; ++id) {
    const int32_t a = static_cast<int32_t>(rng() % 15), b = static_cast<int32_t>(rng() % 6);
    recs.push_back({id, a, b, f.Insert(id, a, b, "")});
  }
  const std::vector<View> views = {
      {"IA, the whole table", "IA", {}},
      {"physical, B >= 2", "", {{"B", scGreaterEqual, 2}}},
      {"IA, B <= 3", "IA", {{"B", scLowerEqual, 3}}},
      {"IA, A > 4 by the index", "IA", {{"A", scGreater, 4}}},
      {"IAB, distinct A, B > 1", "IAB", {{"B", scGreater, 1}}, false, 0, 0, false, false, 1},
  };
  for (const View& v : views) {
    TZDBCursor* c = f.Open();
    c->SetIndexName(v.index);
    if (!v.filter.empty()) c->ActivateFilters(std::make_unique<TTestFilter>(v.filter));
    c->ApplyDistinct(v.distinct);
    for (int trial = 0; trial < 12; ++trial) {
      SCOPED_TRACE(v.name + ", trial " + std::to_string(trial));
      const std::vector<int32_t> before = Expected(recs, v);
      if (before.size() < 3) break;
      const size_t k = rng() % before.size();
      c->SetRecNo(static_cast<int64_t>(k) + 1);
      ASSERT_EQ(f.Int(c, "ID"), before[k]);
      const auto gone =
          std::find_if(recs.begin(), recs.end(), [&](const Rec& r) { return r.id == before[k]; });
      const auto gone_key = OrderKey(*gone, v);
      f.Delete(gone->rid);
      recs.erase(gone);
      // The model: the first visible record after the deleted one's place (the last before
      // it, going backward).
      int32_t want = -1;
      const bool forward = trial % 2 == 0;
      for (int32_t id : Expected(recs, v)) {
        const Rec& r =
            *std::find_if(recs.begin(), recs.end(), [&](const Rec& x) { return x.id == id; });
        if (forward && OrderKey(r, v) > gone_key) {
          want = id;
          break;
        }
        if (!forward && OrderKey(r, v) < gone_key) want = id;
      }
      const bool ok = forward ? c->Next() : c->Prior();
      ASSERT_EQ(ok ? f.Int(c, "ID") : -1, want) << (forward ? "next" : "prior");
    }
  }
}

// Another cursor deletes the record a cursor stands on and a new record (with another key)
// takes its slot, as stored tables reuse slots: the next step goes on from the deleted
// record's place, in every kind of view and both directions.
TEST_P(CursorModel, StepsGoOnFromADeletedRecordWhoseSlotANewRecordTook) {
  if (GetParam() == TStorage::Temporary) GTEST_SKIP() << "temporary tables only append";
  struct Case {
    const char* name;
    bool range, filter, forward;
  };
  for (const Case& k :
       {Case{"whole index", false, false, true}, Case{"range", true, false, true},
        Case{"filter", false, true, true}, Case{"range, backward", true, false, false},
        Case{"whole index, backward", false, false, false}}) {
    SCOPED_TRACE(k.name);
    CursorFixture f(GetParam());
    f.Create({{"IA", {"A"}}});
    std::vector<TZDBPageItemID> ids;
    for (int32_t i = 1; i <= 9; ++i) ids.push_back(f.Insert(i, i * 10, 0, ""));
    TZDBCursor* c = f.Open();
    c->SetIndexName("IA");
    if (k.filter)
      c->ActivateFilters(std::make_unique<TTestFilter>(std::vector<TCompare>{{"B", scEqual, 0}}));
    if (k.range) {
      ZDBMemPtr lo = CursorFixture::Key(c, {{"A", 10}});
      ZDBMemPtr hi = CursorFixture::Key(c, {{"A", 90}});
      c->ApplyRange(Bytes(lo), Bytes(hi), 1, 1, false, false);
    }
    ASSERT_TRUE(c->First());
    while (f.Int(c, "ID") != 5) ASSERT_TRUE(c->Next());
    f.Delete(ids[4]);
    // Keys at both ends: whichever the slot goes to, stepping from its place would be wrong.
    const TZDBPageItemID low = f.Insert(10, 5, 0, "");
    const TZDBPageItemID high = f.Insert(11, 95, 0, "");
    ASSERT_TRUE(low == ids[4] || high == ids[4] || GetParam() != TStorage::Disk);
    std::vector<int32_t> rest;
    while (k.forward ? c->Next() : c->Prior()) rest.push_back(f.Int(c, "ID"));
    const std::vector<int32_t> want =
        k.forward
            ? (k.range ? std::vector<int32_t>{6, 7, 8, 9} : std::vector<int32_t>{6, 7, 8, 9, 11})
            : (k.range ? std::vector<int32_t>{4, 3, 2, 1} : std::vector<int32_t>{4, 3, 2, 1, 10});
    EXPECT_EQ(rest, want);
  }
}

// A cursor part way through a walk of its view keeps its place between steps; other cursors
// insert, update and delete records (the walking cursor's own record among them) and the walk
// goes on from the record's place in the view's order as the table now stands.
TEST_P(CursorModel, WalksGoOnAfterOtherCursorsChangeTheTable) {
  const bool can_delete = GetParam() != TStorage::Temporary;
  CursorFixture f(GetParam());
  f.Create({{"IA", {"A"}}, {"IAB", {"A", "B"}}});
  std::mt19937 rng(ModelSeed(4242));
  std::vector<Rec> recs;
  int32_t next_id = 1;
  auto insert = [&] {
    const int32_t a = static_cast<int32_t>(rng() % 20), b = static_cast<int32_t>(rng() % 6);
    const int32_t id = next_id++;
    recs.push_back({id, a, b, f.Insert(id, a, b, "")});
  };
  for (int i = 0; i < 200; ++i) insert();
  const std::vector<View> views = {
      {"IA, range [4, 15], B <= 3", "IA", {{"B", scLowerEqual, 3}}, true, 4, 15, false, false},
      {"IAB, range (2, 17)", "IAB", {}, true, 2, 17, true, true},
      {"physical, B >= 2", "", {{"B", scGreaterEqual, 2}}},
      {"IA, B < 3 by a full walk", "IA", {{"B", scLower, 3}}},
      {"IA, A > 8 by the index", "IA", {{"A", scGreater, 8}}},
  };
  for (const View& v : views) {
    TZDBCursor* c = f.Open();
    c->SetIndexName(v.index);
    if (!v.filter.empty()) c->ActivateFilters(std::make_unique<TTestFilter>(v.filter));
    if (v.range) {
      ZDBMemPtr lo = CursorFixture::Key(c, {{"A", v.lo}});
      ZDBMemPtr hi = CursorFixture::Key(c, {{"A", v.hi}});
      c->ApplyRange(Bytes(lo), Bytes(hi), 1, 1, v.lo_exclusive, v.hi_exclusive);
    }
    for (int trial = 0; trial < 10; ++trial) {
      SCOPED_TRACE(v.name + ", trial " + std::to_string(trial));
      const bool forward = trial % 2 == 0;
      std::vector<int32_t> order = Expected(recs, v);
      if (!forward) std::reverse(order.begin(), order.end());
      if (order.size() < 4) break;
      // Part of the walk, checked step by step.
      const size_t steps = 1 + rng() % (order.size() / 2);
      bool ok = forward ? c->First() : c->Last();
      for (size_t i = 0; i < steps; ++i) {
        ASSERT_TRUE(ok);
        ASSERT_EQ(f.Int(c, "ID"), order[i]);
        if (i + 1 < steps) ok = forward ? c->Next() : c->Prior();
      }
      auto at = std::find_if(recs.begin(), recs.end(),
                             [&](const Rec& r) { return r.id == order[steps - 1]; });
      const auto place = OrderKey(*at, v);
      // Other cursors change the table: the current record goes in every third trial.
      if (can_delete && trial % 3 == 1) {
        f.Delete(at->rid);
        recs.erase(at);
      }
      for (int i = 0; i < 6; ++i) insert();
      for (int i = 0; i < 8 && can_delete; ++i) {
        const size_t k = rng() % recs.size();
        if (recs[k].id == order[steps - 1]) continue;
        if (i % 2 == 0) {
          f.Delete(recs[k].rid);
          recs.erase(recs.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
          recs[k].a = static_cast<int32_t>(rng() % 20);
          recs[k].b = static_cast<int32_t>(rng() % 6);
          f.Update(recs[k].rid, recs[k].a, recs[k].b);
        }
      }
      // The model: the visible records beyond the walk's place, in the walk's direction.
      std::vector<int32_t> want;
      for (int32_t id : Expected(recs, v)) {
        const Rec& r =
            *std::find_if(recs.begin(), recs.end(), [&](const Rec& x) { return x.id == id; });
        if (forward ? OrderKey(r, v) > place : OrderKey(r, v) < place) want.push_back(id);
      }
      if (!forward) std::reverse(want.begin(), want.end());
      std::vector<int32_t> rest;
      while (forward ? c->Next() : c->Prior()) rest.push_back(f.Int(c, "ID"));
      ASSERT_EQ(rest, want);
    }
  }
}

// Long walks of a filtered view over the whole of an index (past the point where the walk
// marks the passing records in one pass): every step, in both directions, and again after
// other cursors change the table part way through.
TEST_P(CursorModel, LongFilteredWalksMatchTheModel) {
  const bool can_delete = GetParam() != TStorage::Temporary;
  CursorFixture f(GetParam());
  f.Create({{"IA", {"A"}}});
  std::mt19937 rng(ModelSeed(515));
  std::vector<Rec> recs;
  int32_t next_id = 1;
  auto insert = [&] {
    const int32_t a = static_cast<int32_t>(rng() % 300), b = static_cast<int32_t>(rng() % 8);
    const int32_t id = next_id++;
    recs.push_back({id, a, b, f.Insert(id, a, b, "")});
  };
  for (int i = 0; i < 700; ++i) insert();
  const int64_t saved_mark_after = TZDBCursor::MarkPassingAfter;
  TZDBCursor::MarkPassingAfter = 60;
  struct Restore {
    int64_t value;
    ~Restore() { TZDBCursor::MarkPassingAfter = value; }
  } restore{saved_mark_after};
  const View v{"IA, B = 3", "IA", {{"B", scEqual, 3}}};
  TZDBCursor* c = f.Open();
  c->SetIndexName(v.index);
  c->ActivateFilters(std::make_unique<TTestFilter>(v.filter));
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE(trial);
    const bool forward = trial % 2 == 0;
    std::vector<int32_t> order = Expected(recs, v);
    if (!forward) std::reverse(order.begin(), order.end());
    std::vector<int32_t> walked;
    bool marked = false;
    for (bool ok = forward ? c->First() : c->Last(); ok; ok = forward ? c->Next() : c->Prior()) {
      walked.push_back(f.Int(c, "ID"));
      marked = marked || c->ViewStep().Passing != nullptr;
    }
    ASSERT_EQ(walked, order);
    EXPECT_TRUE(marked);
    // Half way through a walk, other cursors change the table.
    const size_t steps = order.size() / 2;
    bool ok = forward ? c->First() : c->Last();
    for (size_t i = 1; i < steps && ok; ++i) ok = forward ? c->Next() : c->Prior();
    ASSERT_TRUE(ok);
    ASSERT_EQ(f.Int(c, "ID"), order[steps - 1]);
    const auto at = std::find_if(recs.begin(), recs.end(),
                                 [&](const Rec& r) { return r.id == order[steps - 1]; });
    const auto place = OrderKey(*at, v);
    for (int i = 0; i < 20; ++i) insert();
    for (int i = 0; i < 20 && can_delete; ++i) {
      const size_t k = rng() % recs.size();
      if (recs[k].id == order[steps - 1]) continue;
      f.Delete(recs[k].rid);
      recs.erase(recs.begin() + static_cast<std::ptrdiff_t>(k));
    }
    std::vector<int32_t> want;
    for (int32_t id : Expected(recs, v)) {
      const Rec& r =
          *std::find_if(recs.begin(), recs.end(), [&](const Rec& x) { return x.id == id; });
      if (forward ? OrderKey(r, v) > place : OrderKey(r, v) < place) want.push_back(id);
    }
    if (!forward) std::reverse(want.begin(), want.end());
    std::vector<int32_t> rest;
    marked = false;
    while (forward ? c->Next() : c->Prior()) {
      rest.push_back(f.Int(c, "ID"));
      marked = marked || c->ViewStep().Passing != nullptr;
    }
    ASSERT_EQ(rest, want);
    EXPECT_TRUE(marked);
  }
}

// An executable that links more storage kinds includes this file with its own list.
#ifndef VELTRA_CURSOR_MODEL_STORAGES
#define VELTRA_CURSOR_MODEL_STORAGES TStorage::TestStore, TStorage::Memory, TStorage::Temporary
#endif
INSTANTIATE_TEST_SUITE_P(Storage, CursorModel, ::testing::Values(VELTRA_CURSOR_MODEL_STORAGES),
                         [](const auto& info) { return StorageName(info.param); });

}  // namespace
}  // namespace veltra::test_support
