// Scan search conditions: the merge rule as a table of cases, checked also against the sets of
// keys each pair of conditions admits, and the merging of a condition list.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/core/zdb_exception.h"
#include "engine/tables/search_condition.h"

namespace veltra {
namespace {

// Gives each operator the symbol that SCOPED_TRACE labels and failure messages print; any other
// value, scNone among them, prints "none".
const char* Name(TZDBSearchCondition c) {
  switch (c) {
    case scEqual:
      return "=";
    case scLower:
      return "<";
    case scGreater:
      return ">";
    case scLowerEqual:
      return "<=";
    case scGreaterEqual:
      return ">=";
    default:
      return "none";
  }
}

// Keys of equal key field counts: the outcome of every pair of operators for c1's key below,
// equal to and above c2's key.
TEST(MergeRule, TableOfCasesForEqualKeyCounts) {
  // One row of the table: the two operators and the outcome MergeRule must give for each sign of
  // the comparison of c1's key with c2's, which the rule takes as its last argument.
  struct Case {
    TZDBSearchCondition c1, c2;
    TZDBMergeOutcome lower, equal, greater;  // cmp < 0, = 0, > 0
  };
  // There are 25 rows, one for each ordered pair of the five operators. For example, in
  // {scGreaterEqual, scLowerEqual}: with c1's key below c2's the records between the keys remain
  // and both stay; with equal keys only that key remains, so mgEqual; with c1's key above, nothing
  // remains.
  const Case cases[] = {
      {scEqual, scEqual, mgEmpty, mgMore, mgEmpty},
      {scEqual, scLower, mgC1, mgEmpty, mgEmpty},
      {scEqual, scGreater, mgEmpty, mgEmpty, mgC1},
      {scEqual, scLowerEqual, mgC1, mgC1, mgEmpty},
      {scEqual, scGreaterEqual, mgEmpty, mgC1, mgC1},
      {scLower, scEqual, mgEmpty, mgEmpty, mgC2},
      {scLower, scLower, mgC1, mgFewer, mgC2},
      {scLower, scGreater, mgEmpty, mgEmpty, mgBoth},
      {scLower, scLowerEqual, mgC1, mgC1, mgC2},
      {scLower, scGreaterEqual, mgEmpty, mgEmpty, mgBoth},
      {scGreater, scEqual, mgC2, mgEmpty, mgEmpty},
      {scGreater, scLower, mgBoth, mgEmpty, mgEmpty},
      {scGreater, scGreater, mgC2, mgFewer, mgC1},
      {scGreater, scLowerEqual, mgBoth, mgEmpty, mgEmpty},
      {scGreater, scGreaterEqual, mgC2, mgC1, mgC1},
      {scLowerEqual, scEqual, mgEmpty, mgC2, mgC2},
      {scLowerEqual, scLower, mgC1, mgBoth, mgC2},
      {scLowerEqual, scGreater, mgEmpty, mgEmpty, mgBoth},
      {scLowerEqual, scLowerEqual, mgC1, mgMore, mgC2},
      {scLowerEqual, scGreaterEqual, mgEmpty, mgEqual, mgBoth},
      {scGreaterEqual, scEqual, mgC2, mgC2, mgEmpty},
      {scGreaterEqual, scLower, mgBoth, mgEmpty, mgEmpty},
      {scGreaterEqual, scGreater, mgC2, mgC2, mgC1},
      {scGreaterEqual, scLowerEqual, mgBoth, mgEqual, mgEmpty},
      {scGreaterEqual, scGreaterEqual, mgC2, mgMore, mgC1},
  };
  // Catches a row dropped or added: there must be 5 × 5.
  ASSERT_EQ(std::size(cases), 25u);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.c1)) + " with " + Name(c.c2));
    // Both key field counts are 1 here, so the comparison sign alone decides. The calls pass -1, 0
    // and 1 for c1's key below, equal to and above c2's.
    EXPECT_EQ(MergeRule(c.c1, 1, c.c2, 1, -1), c.lower);
    EXPECT_EQ(MergeRule(c.c1, 1, c.c2, 1, 0), c.equal);
    EXPECT_EQ(MergeRule(c.c1, 1, c.c2, 1, 1), c.greater);
  }
  // Where the key counts differ, equal prefixes decide by which condition has more columns.
  EXPECT_EQ(MergeRule(scEqual, 2, scLowerEqual, 1, 0), mgC1);
  // An equality A = k can't stand for (A, B) <= (k, y), since records (k, b > y) pass it and fail
  // the bound, so both stay. With the column counts swapped, the two-column equality implies the
  // one-column bound, so c1 alone is kept.
  EXPECT_EQ(MergeRule(scEqual, 1, scLowerEqual, 2, 0), mgBoth);
  // A < k already puts every record below (k, y), so no record passes both and the outcome is
  // empty.
  EXPECT_EQ(MergeRule(scLower, 1, scGreaterEqual, 2, 0), mgEmpty);
  // (A, B) < (k, y) with A >= k still leaves the records (k, b < y), and neither condition alone
  // describes them, so both are kept.
  EXPECT_EQ(MergeRule(scLower, 2, scGreaterEqual, 1, 0), mgBoth);
  // A <= k with (A, B) >= (k, y) leaves (k, b >= y), which is narrower than either condition, so
  // both are kept.
  EXPECT_EQ(MergeRule(scLowerEqual, 1, scGreaterEqual, 2, 0), mgBoth);
  // A condition with no operator is never merged away.
  EXPECT_EQ(MergeRule(scNone, 1, scEqual, 1, 0), mgBoth);
}

// Two-column integer keys: (a, b) compared over the first n columns.
int32_t ComparePrefix(const int32_t* k1, const int32_t* k2, int32_t n) {
  // Lexicographic over the first n columns, giving -1, 0 or 1. For example, (3, 1) against (3, 2)
  // gives 0 for n = 1 and -1 for n = 2.
  for (int32_t i = 0; i < n; ++i)
    if (k1[i] != k2[i]) return k1[i] < k2[i] ? -1 : 1;
  // All n columns are equal, or n is 0.
  return 0;
}

// Whether the record passes c against key over n columns. An operator outside the five admits
// every record.
bool Meets(const int32_t* rec, TZDBSearchCondition c, const int32_t* key, int32_t n) {
  const int32_t cmp = ComparePrefix(rec, key, n);
  switch (c) {
    case scEqual:
      return cmp == 0;
    case scLower:
      return cmp < 0;
    case scGreater:
      return cmp > 0;
    case scLowerEqual:
      return cmp <= 0;
    case scGreaterEqual:
      return cmp >= 0;
    default:
      return true;
  }
}

// Every outcome of the rule, over every pair of operators, key field counts 1 and 2 and keys
// around each other, describes exactly the keys both conditions admit (unless it keeps both).
// An equality with fewer columns than a strict bound is never merged: the rule cannot say.
TEST(MergeRule, EveryOutcomeMatchesTheKeysBothConditionsAdmit) {
  // Only the five comparison operators are crossed; scNone is not tried here.
  const TZDBSearchCondition ops[] = {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual};
  // Nine keys (1..3, 1..3). The records tried below run from 0 to 4 in each column, so they fall
  // below, between and above every key.
  std::vector<std::array<int32_t, 2>> keys;
  for (int32_t a = 1; a <= 3; ++a)
    for (int32_t b = 1; b <= 3; ++b) keys.push_back({a, b});
  // Counts the combinations where the rule claimed a merged result and the claim was checked.
  int checked = 0;
  for (auto o1 : ops)
    for (auto o2 : ops)
      for (int32_t n1 = 1; n1 <= 2; ++n1)
        for (int32_t n2 = 1; n2 <= 2; ++n2) {
          // These are the pairs the rule can't decide. For example, A = 5 with (A, B) < (5, 3):
          // records (5, 0..2) pass both, but (5, 3) and above pass only the equality.
          auto strict = [](TZDBSearchCondition c) { return c == scLower || c == scGreater; };
          if (o1 == scEqual && strict(o2) && n1 < n2) continue;
          // The same skip, with the roles swapped.
          if (o2 == scEqual && strict(o1) && n2 < n1) continue;
          for (const auto& k1 : keys)
            for (const auto& k2 : keys) {
              // The rule sees only the comparison over the shorter key, as a merge of real
              // conditions does.
              const int32_t n = std::min(n1, n2);
              const TZDBMergeOutcome out =
                  MergeRule(o1, n1, o2, n2, ComparePrefix(k1.data(), k2.data(), n));
              // mgBoth makes no claim: both conditions stay, so there is nothing to compare.
              if (out == mgBoth) continue;
              ++checked;
              // When the counts are equal, both flags hold, and mgFewer, mgMore and mgEqual all
              // take c1.
              const bool c1_more = n1 >= n2, c1_fewer = n1 <= n2;
              // 25 records, checked against the intersection the conditions admit.
              for (int32_t a = 0; a <= 4; ++a)
                for (int32_t b = 0; b <= 4; ++b) {
                  const int32_t rec[2] = {a, b};
                  const bool both = Meets(rec, o1, k1.data(), n1) && Meets(rec, o2, k2.data(), n2);
                  bool merged = false;
                  // Turns the outcome back into the single condition (or none) that it stands for.
                  switch (out) {
                    case mgEmpty:
                      merged = false;
                      break;
                    case mgC1:
                      merged = Meets(rec, o1, k1.data(), n1);
                      break;
                    case mgC2:
                      merged = Meets(rec, o2, k2.data(), n2);
                      break;
                    case mgFewer:
                      merged =
                          c1_fewer ? Meets(rec, o1, k1.data(), n1) : Meets(rec, o2, k2.data(), n2);
                      break;
                    case mgMore:
                      merged =
                          c1_more ? Meets(rec, o1, k1.data(), n1) : Meets(rec, o2, k2.data(), n2);
                      break;
                    case mgEqual:
                      // Two closed bounds that meet become an equality on the key of the condition
                      // with more columns.
                      merged = c1_more ? Meets(rec, scEqual, k1.data(), n1)
                                       : Meets(rec, scEqual, k2.data(), n2);
                      break;
                    default:
                      break;
                  }
                  // Stops at the first record that disagrees and prints both keys, their counts,
                  // the operators and the record.
                  ASSERT_EQ(merged, both)
                      << "(" << k1[0] << "," << k1[1] << ")/" << n1 << " " << Name(o1) << " with "
                      << Name(o2) << " (" << k2[0] << "," << k2[1] << ")/" << n2 << " at (" << a
                      << "," << b << ")";
                }
            }
        }
  // Guards against the loops passing vacuously, for example if nearly every case returned mgBoth.
  EXPECT_GT(checked, 1000);
}

// --- Condition lists ---------------------------------------------------------------------------

struct ListFixture {
  // The list under test, built by Add.
  TZDBScanSearchConditionArray list;
  // Incremented on each call of compare.
  int compares = 0;
  // The key comparison handed to MergeIndexConditions. It reads both key buffers as int32 columns
  // and ignores its first argument.
  TZDBKeyCompareFunc compare = [this](int32_t, const uint8_t* k1, const uint8_t* k2, int32_t n) {
    ++compares;
    return ComparePrefix(reinterpret_cast<const int32_t*>(k1), reinterpret_cast<const int32_t*>(k2),
                         n);
  };
  // Builds a condition on index `index` with key (a, b) compared over n columns. It returns the
  // list's own item, so a caller can change the stored copy afterwards, as the partial-key test
  // does.
  TZDBScanSearchCondition* Add(int32_t index, TZDBSearchCondition op, int32_t a, int32_t b = 0,
                               int32_t n = 1) {
    TZDBScanSearchCondition c;
    const int32_t key[2] = {a, b};
    // The key array is local, so the condition must hold its own copy of the bytes.
    c.SetKeyRecordBufferCopy(reinterpret_cast<const uint8_t*>(key), sizeof key);
    c.IndexID = index;
    c.Condition = op;
    c.KeyFieldCount = n;
    return list.AddCondition(c);
  }
  // The first key column of item i, read with memcpy so no alignment of the buffer is assumed.
  int32_t KeyA(int32_t i) const {
    int32_t v;
    std::memcpy(&v, list.Items(i)->KeyRecordBuffer(), 4);
    return v;
  }
};

TEST(ScanSearchConditionArray, MergesPerIndexKeepsExpressionsLastAndDropsDuplicates) {
  ListFixture f;
  // The pointer is only compared, never dereferenced; it marks the expression item.
  TZDBCursorExpression* expr = reinterpret_cast<TZDBCursorExpression*>(&f);  // never called
  // Added first, yet the expression must end up after every index condition.
  f.list.AddExpression(expr);
  f.Add(7, scGreater, 2);       // 2 < x
  f.Add(9, scLowerEqual, 50);   // other index
  f.Add(7, scGreaterEqual, 4);  // tighter: x >= 4
  f.Add(7, scLower, 10);        // x < 10: kept beside the lower bound
  f.Add(7, scLowerEqual, 12);   // looser than x < 10
  f.Add(9, scLowerEqual, 50);   // duplicate
  // Returns true because no conditions contradict each other.
  ASSERT_TRUE(f.list.MergeIndexConditions(f.compare));
  // Six in, four out. On index 7, > 2 and >= 4 keep >= 4 (the lower-key row of the table), and <
  // 10 and <= 12 keep < 10. The two different-direction bounds both stay, the duplicate on index 9
  // goes, and the expression remains.
  ASSERT_EQ(f.list.Count(), 4);
  // Index 7's conditions come first, then index 9's, then the expression.
  EXPECT_EQ(f.list.Items(0)->Condition, scGreaterEqual);
  EXPECT_EQ(f.KeyA(0), 4);
  EXPECT_EQ(f.list.Items(1)->Condition, scLower);
  EXPECT_EQ(f.KeyA(1), 10);
  EXPECT_EQ(f.list.Items(2)->IndexID, 9);
  EXPECT_EQ(f.list.Items(3)->Expression, expr);
  // The expression item belongs to no index.
  EXPECT_EQ(f.list.Items(3)->IndexID, -1);
}

TEST(ScanSearchConditionArray, ClosedBoundsMeetingAtOneKeyBecomeAnEquality) {
  ListFixture f;
  f.Add(1, scGreaterEqual, 5);
  f.Add(1, scLowerEqual, 5);
  // >= 5 and <= 5 share their key, so the table gives mgEqual and one equality on 5 replaces them.
  ASSERT_TRUE(f.list.MergeIndexConditions(f.compare));
  ASSERT_EQ(f.list.Count(), 1);
  EXPECT_EQ(f.list.Items(0)->Condition, scEqual);
  EXPECT_EQ(f.KeyA(0), 5);
}

TEST(ScanSearchConditionArray, ContradictionFindsNothingAndKeepsTheList) {
  const std::vector<std::pair<TZDBSearchCondition, TZDBSearchCondition>> open_and_closed = {
      {scGreater, scLower}, {scGreaterEqual, scLower}, {scGreater, scLowerEqual}};
  // Each pair meets at 5 with at least one open end, so no key passes both.
  for (auto [lo, hi] : open_and_closed) {
    ListFixture f;
    f.Add(1, lo, 5);
    f.Add(1, hi, 5);
    f.Add(1, scEqual, 3);
    // A contradiction makes the merge report false.
    EXPECT_FALSE(f.list.MergeIndexConditions(f.compare)) << Name(lo) << Name(hi);
    // The list is left as it was, the unrelated A = 3 included.
    EXPECT_EQ(f.list.Count(), 3);
  }
  ListFixture eq;
  eq.Add(1, scEqual, 3);
  // Two equalities on different keys admit nothing.
  eq.Add(1, scEqual, 4);
  EXPECT_FALSE(eq.list.MergeIndexConditions(eq.compare));
}

TEST(ScanSearchConditionArray, PartialKeysAndShortEqualitiesAgainstStrictBoundsAreNotMerged) {
  ListFixture f;
  f.Add(1, scEqual, 5, 0, 1);
  // This is the skipped case of the rule: a one-column equality against a strict two-column bound.
  f.Add(1, scLower, 5, 3, 2);  // a = 5 and (a, b) < (5, 3): records (5, 0..2) remain
  ASSERT_TRUE(f.list.MergeIndexConditions(f.compare));
  // Neither condition is merged away.
  EXPECT_EQ(f.list.Count(), 2);

  ListFixture p;
  // PartialCompare is set on the stored copy. Without it, = 5 and = 6 would contradict; with it,
  // the merge succeeds and both stay.
  p.Add(1, scEqual, 5)->PartialCompare = true;
  p.Add(1, scEqual, 6);
  ASSERT_TRUE(p.list.MergeIndexConditions(p.compare));
  EXPECT_EQ(p.list.Count(), 2);
}

TEST(ScanSearchConditionArray, ErrorsAndCopies) {
  TZDBScanSearchConditionArray list;
  TZDBScanSearchCondition none;
  // Runs f and returns the native error of the EZDBException it throws, or 0 if nothing is thrown.
  // Other exceptions pass through.
  auto code = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const EZDBException& e) {
      return e.NativeError();
    }
    return 0;
  };
  // A condition left at its defaults is refused, and so is a delete from an empty list, each with
  // its own native error.
  EXPECT_EQ(code([&] { list.AddCondition(none); }), 10388);
  EXPECT_EQ(code([&] { list.Delete(0); }), 10413);

  uint8_t external[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TZDBScanSearchCondition c;
  c.IndexID = 3;
  c.Condition = scEqual;
  // The condition refers to the caller's bytes instead of a copy.
  c.SetExternalKeyRecordBuffer(external, sizeof external);
  // The list stores a copy that owns its key. It is not external, sits at another address and has
  // the same bytes, so the item does not depend on `external` staying alive.
  TZDBScanSearchCondition* copy = list.AddCondition(c);
  EXPECT_FALSE(copy->ExternalKeyRecordBuffer());
  EXPECT_NE(copy->KeyRecordBuffer(), external);
  EXPECT_EQ(std::memcmp(copy->KeyRecordBuffer(), external, sizeof external), 0);
  // Deleting the only item empties the list.
  list.Delete(0);
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace veltra
