// Filters parsed from text on cursors over in-memory tables: comparisons on indexed columns
// become index scans (and leave the evaluation while the scan guarantees them), equality chains
// extend over multi-column indexes, and on random data the view equals an independent model.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/sql/cursor_filters.h"
#include "engine/sql/expr_node_logic.h"
#include "engine/sql/expr_node_value.h"
#include "engine/sql/expression.h"
#include "tests/sql/expr_test_util.h"

namespace veltra::test_support {
namespace {

using test_support::CursorFixture;

// The IDs of the records the cursor shows, in its order.
std::vector<int32_t> Ids(CursorFixture& f, TZDBCursor* c) {
  std::vector<int32_t> ids;
  for (bool ok = c->First(); ok; ok = c->Next()) ids.push_back(f.Int(c, "ID"));
  return ids;
}

// T (ID, A, B, S) in memory: ID 0..199, A = ID % 20, B = ID / 20 (NULL for every 7th ID),
// S = one of "alpha", "Beta", "gamma" (NULL for every 9th ID).
class FilterTest : public ::testing::Test {
 protected:
  FilterTest() : f(TStorage::Memory) {}
  void Make(const std::vector<CursorFixture::IndexSpec>& indexes) {
    f.Create(indexes);
    const char* names[] = {"alpha", "Beta", "gamma"};
    for (int32_t id = 0; id < 200; ++id)
      f.Insert(id, id % 20, id % 7 == 0 ? -9999 : id / 20, id % 9 == 0 ? "" : names[id % 3]);
  }
  // The view of the filter; Stats() then tells how the search that built it ran.
  std::vector<int32_t> Filtered(const std::string& text, bool ci = false, bool partial = false) {
    ActivateFilters(*f.cursor, text, ci, partial);
    const int64_t count = f.cursor->GetRecordCount();
    stats = f.cursor->LastSearchStats();
    std::vector<int32_t> ids = Ids(f, f.cursor);
    EXPECT_EQ(count, static_cast<int64_t>(ids.size())) << text;
    return ids;
  }
  const TZDBSearchStats& Stats() { return stats; }

  CursorFixture f;
  TZDBSearchStats stats;
};

TEST_F(FilterTest, ComparisonOnAnIndexedColumnScansOnlyItsRange) {
  for (bool with_index : {true, false}) {
    CursorFixture g(TStorage::Memory);
    g.Create(with_index ? std::vector<CursorFixture::IndexSpec>{{"IA", {"A"}}}
                        : std::vector<CursorFixture::IndexSpec>{});
    for (int32_t i = 0; i < 200; ++i) g.Insert(i, i % 20, 0, "x");
    ActivateFilters(*g.cursor, "A > 17", false, false);
    EXPECT_EQ(g.cursor->GetRecordCount(), 20);
    if (with_index) {
      EXPECT_EQ(g.cursor->LastSearchStats().ScanIndexID, g.IndexID("IA"));
      EXPECT_EQ(g.cursor->LastSearchStats().RecordsTested, 20);
    } else {
      EXPECT_EQ(g.cursor->LastSearchStats().ScanIndexID, -1);
      EXPECT_EQ(g.cursor->LastSearchStats().RecordsTested, 200);
    }
    // The comparison is back in the filter after the scan.
    auto* filter = static_cast<TZDBExpression*>(g.cursor->FFilterExpression.get());
    EXPECT_EQ(filter->Root()->FExtracted, 0);
  }
}

TEST_F(FilterTest, ConstantOnTheLeftIsReadMirrored) {
  Make({{"IA", {"A"}}});
  const std::vector<int32_t> ids = Filtered("17 < A");
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(Stats().ScanIndexID, f.IndexID("IA"));
  EXPECT_EQ(Stats().RecordsTested, 20);
  for (int32_t id : ids) EXPECT_GT(id % 20, 17);
}

TEST_F(FilterTest, TwoConditionsOnOneIndexMergeIntoARange) {
  Make({{"IA", {"A"}}, {"IS", {"S"}}});
  const std::vector<int32_t> ids = Filtered("A >= 3 AND A < 5 AND S = 'gamma'");
  EXPECT_FALSE(ids.empty());
  for (int32_t id : ids) {
    EXPECT_TRUE(id % 20 >= 3 && id % 20 < 5);
    EXPECT_EQ(id % 3, 2);
    EXPECT_NE(id % 9, 0);
  }
  EXPECT_NE(Stats().ScanIndexID, -1);
  // Either index alone leaves the other column's condition to test on its candidates only.
  EXPECT_LE(Stats().RecordsTested, 70);
}

TEST_F(FilterTest, EqualityChainExtendsOverAMultiColumnIndex) {
  Make({{"IAB", {"A", "B"}}});
  const std::vector<int32_t> ids = Filtered("A = 5 AND B = 3 AND ID > 0");
  EXPECT_EQ(ids, (std::vector<int32_t>{65}));
  EXPECT_EQ(Stats().ScanIndexID, f.IndexID("IAB"));
  EXPECT_EQ(Stats().RecordsTested, 1);
  // IS NULL extends an equality too: the IDs with A = 1 whose B is NULL.
  EXPECT_EQ(Filtered("A = 1 AND B IS NULL"), (std::vector<int32_t>{21, 161}));
  EXPECT_EQ(Stats().RecordsTested, 2);
}

TEST_F(FilterTest, ThreeValuedUpperBoundsKeepTheirNodeForNullKeys) {
  Make({{"IB", {"B"}}});
  // B < 2 with a number is three-valued: NULL B fails, although NULL keys begin the index.
  const std::vector<int32_t> ids = Filtered("B < 2");
  for (int32_t id : ids) {
    EXPECT_NE(id % 7, 0);
    EXPECT_LT(id / 20, 2);
  }
  EXPECT_EQ(ids.size(), 34u);
  EXPECT_EQ(Stats().ScanIndexID, f.IndexID("IB"));
  // The same bound against NULL itself: two-valued, so only the NULL keys.
  EXPECT_EQ(Filtered("B = NULL").size(), 29u);
  EXPECT_EQ(Filtered("B IS NOT NULL AND B <= 0").size(), 17u);
}

TEST_F(FilterTest, TextComparisonsFollowTheFilterCaseAndTheIndexCase) {
  Make({{"IS", {"S"}}, {"ISN", {"S NO_CASE"}}});
  // Case-sensitive: 'beta' matches nothing; the case-sensitive index serves it.
  EXPECT_TRUE(Filtered("S = 'beta'").empty());
  EXPECT_EQ(Filtered("S = 'Beta'").size(), 67u);
  EXPECT_EQ(Stats().ScanIndexID, f.IndexID("IS"));
  EXPECT_EQ(Stats().RecordsTested, 67);
  // Case-insensitive filter: the index that ignores case serves it.
  EXPECT_EQ(Filtered("S = 'beta'", true).size(), 67u);
  EXPECT_EQ(Stats().ScanIndexID, f.IndexID("ISN"));
  // UPPER(S) = 'BETA' uses the index that ignores case; the node still decides.
  EXPECT_EQ(Filtered("UPPER(S) = 'BETA'").size(), 67u);
  EXPECT_EQ(Stats().ScanIndexID, f.IndexID("ISN"));
  EXPECT_EQ(Filtered("UPPER(S) = 'Beta'").size(), 0u);
  // A text constant against a text field is two-valued: NULL S sorts below 'a'.
  EXPECT_EQ(Filtered("S < 'a'").size(), 23u);
  // LIKE with a prefix is a prefix comparison, case-sensitive; NULL never matches.
  EXPECT_EQ(Filtered("S LIKE 'g%'").size(), 66u);
  EXPECT_EQ(Filtered("S LIKE 'G%'").size(), 0u);
  EXPECT_EQ(Filtered("S LIKE 'G%'", true).size(), 66u);
  EXPECT_EQ(Filtered("S LIKE '%ET%'", true).size(), 67u);
  EXPECT_EQ(Filtered("S = 'alpha' AND S LIKE '%ph%'").size(), 44u);
  // Partial key: a text ending in "*" is a prefix.
  EXPECT_EQ(Filtered("S = 'gam*'", false, true).size(), 66u);
  EXPECT_EQ(Filtered("'gam*' = S", false, true).size(), 66u);
  EXPECT_EQ(Filtered("S = 'gam*'", false, false).size(), 0u);
}

TEST_F(FilterTest, BetweenNarrowsTheScanAndStillDecides) {
  Make({{"IA", {"A"}}});
  const std::vector<int32_t> ids = Filtered("A BETWEEN 18 AND 19");
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(Stats().ScanIndexID, f.IndexID("IA"));
  EXPECT_EQ(Stats().RecordsTested, 20);
  EXPECT_EQ(Filtered("A NOT BETWEEN 1 AND 19").size(), 10u);
}

TEST_F(FilterTest, ContradictionFindsNothingWithoutReadingRecords) {
  Make({{"IA", {"A"}}});
  EXPECT_TRUE(Filtered("A > 5 AND A < 3").empty());
  EXPECT_TRUE(Stats().Contradiction);
  EXPECT_EQ(Stats().RecordsTested, 0);
}

TEST_F(FilterTest, DescendingIndexReadsBoundsInItsDirection) {
  Make({{"IBD", {"B DESC"}}});
  const std::vector<int32_t> ids = Filtered("B > 7");
  EXPECT_EQ(ids.size(), 34u);
  EXPECT_EQ(Stats().ScanIndexID, f.IndexID("IBD"));
  for (int32_t id : ids) EXPECT_GT(id / 20, 7);
  f.cursor->SetIndexName("IBD");
  const std::vector<int32_t> ordered = Ids(f, f.cursor);
  ASSERT_EQ(ordered.size(), 34u);
  EXPECT_GE(ordered.front() / 20, ordered.back() / 20);
}

TEST_F(FilterTest, ActivatingABadFilterKeepsTheOldOne) {
  Make({});
  ActivateFilters(*f.cursor, "A = 3", false, false);
  EXPECT_EQ(f.cursor->GetRecordCount(), 10);
  EXPECT_EQ(CodeOf([&] { ActivateFilters(*f.cursor, "A = 3 AND", false, false); }), 30069);
  EXPECT_EQ(f.cursor->GetRecordCount(), 10);
  f.cursor->DeactivateFilters();
  EXPECT_EQ(f.cursor->GetRecordCount(), 200);
}

TEST_F(FilterTest, LocateAndIsAnyRecordMatchCondition) {
  Make({{"IA", {"A"}}});
  TZDBVariant a, s;
  a.SetAsInteger(7);
  s.SetAsAnsiString("gam");
  EXPECT_TRUE(Locate(*f.cursor, "A; S", {&a, &s}, false, true));
  EXPECT_EQ(f.Int(f.cursor, "A"), 7);
  EXPECT_EQ(f.Int(f.cursor, "ID") % 3, 2);
  s.SetAsAnsiString("GAMMA");
  EXPECT_FALSE(Locate(*f.cursor, "A;S", {&a, &s}, false, false));
  EXPECT_TRUE(Locate(*f.cursor, "A;S", {&a, &s}, true, false));
  EXPECT_EQ(CodeOf([&] { Locate(*f.cursor, "A;S", {&a}, false, false); }), 30112);
  EXPECT_EQ(CodeOf([&] { Locate(*f.cursor, "A;Q", {&a, &s}, false, false); }), 30115);
  // Two-valued logic: a NULL field is below every value.
  TZDBVariant v;
  v.SetAsInteger(0);
  EXPECT_TRUE(IsAnyRecordMatchCondition(*f.cursor, "B", doLT, v));
  EXPECT_TRUE(f.Int(f.cursor, "B") == -9999);
  v.SetAsInteger(9);
  EXPECT_TRUE(IsAnyRecordMatchCondition(*f.cursor, "B", doEQ, v));
  v.SetAsInteger(10);
  EXPECT_FALSE(IsAnyRecordMatchCondition(*f.cursor, "B", doGE, v));
  EXPECT_TRUE(IsAnyRecordMatchCondition(*f.cursor, "A", doGE, v));
  EXPECT_EQ(f.cursor->LastSearchStats().ScanIndexID, f.IndexID("IA"));
}

TEST_F(FilterTest, ExpressionOperationsOnTheTopLevelConjunction) {
  Make({{"IA", {"A"}}});
  TZDBExpression e;
  e.ParseForFilter(f.cursor, "A = 1 AND (B = 2 AND S = 'x') AND ID > 3", false, false);
  ASSERT_EQ(e.TopLevelOperands().size(), 4u);
  std::vector<std::unique_ptr<TZDBScanSearchCondition>> offered;
  e.CreateIndexScanConditions(f.cursor->IndexDefs(), offered, f.cursor->SessionID());
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0]->Condition, scEqual);
  TZDBScanSearchConditionArray chosen;
  chosen.AddCondition(*offered[0]);
  e.RemoveExtractedNodes(chosen, 0, -1);
  EXPECT_EQ(e.TopLevelOperands().size(), 3u);
  TZDBExpression other;
  other.ParseForFilter(f.cursor, "ID < 100 AND A = 2", false, false);
  e.AddAndMoveNodesFromExpression(other);
  EXPECT_TRUE(other.IsEmpty());
  EXPECT_EQ(e.TopLevelOperands().size(), 5u);
  e.AddNode(TZDBExprNodeConst::Null());
  EXPECT_EQ(e.TopLevelOperands().size(), 6u);
  // A single comparison as the root goes away whole.
  TZDBExpression single;
  single.ParseForFilter(f.cursor, "A = 1", false, false);
  offered.clear();
  single.CreateIndexScanConditions(f.cursor->IndexDefs(), offered, f.cursor->SessionID());
  TZDBScanSearchConditionArray one;
  one.AddCondition(*offered[0]);
  single.RemoveExtractedNodes(one, 0, -1);
  EXPECT_TRUE(single.IsEmpty());
}

// In a collated index the values that begin with a prefix need not be neighbours (aBa sorts
// between aba and abz), so a prefix cannot bound an index scan.
TEST(PartialKey, PrefixMatchesThatSortApartAreAllFound) {
  CursorFixture f(TStorage::Memory);
  f.Create({{"IS", {"S"}}});
  f.Insert(1, 1, 1, "aba");
  f.Insert(2, 1, 1, "aBa");
  f.Insert(3, 1, 1, "abz");
  ActivateFilters(*f.cursor, "ID <> 1", false, false);
  TZDBVariant prefix;
  prefix.SetAsAnsiString("ab");
  ASSERT_TRUE(f.cursor->Locate({"S"}, {&prefix}, false, true));
  EXPECT_EQ(f.Int(f.cursor, "ID"), 3);
  ASSERT_TRUE(Locate(*f.cursor, "S", {&prefix}, false, true));
  EXPECT_EQ(f.Int(f.cursor, "ID"), 3);
  ActivateFilters(*f.cursor, "S LIKE 'ab%'", false, false);
  EXPECT_EQ(Ids(f, f.cursor), (std::vector<int32_t>{1, 3}));
  ActivateFilters(*f.cursor, "S = 'ab*'", false, true);
  EXPECT_EQ(Ids(f, f.cursor), (std::vector<int32_t>{1, 3}));
}

// An SQL filter bound with a parent cursor reads names the table lacks from the parent's
// current record (a correlated reference), and such a value serves as an index key.
TEST(CorrelatedFilter, NamesOfTheParentReadItsCurrentRecord) {
  CursorFixture parent(TStorage::Memory);
  parent.Create({});
  for (int32_t id = 0; id < 10; ++id) parent.Insert(id, id * 2, 0, "");
  ExprTable x;
  x.Create({{"XI", {"I"}}});
  for (int32_t i = 0; i < 40; ++i) x.Insert({{"I", std::to_string(i % 20)}});
  auto filter = std::make_unique<TZDBExpression>();
  TZDBLexer lexer("I = A", nullptr, false);
  lexer.GetNextCommand();
  filter->ParseForBooleanExpression(lexer);
  x.cursor()->SetSQLFilter(std::move(filter), parent.cursor);
  ASSERT_TRUE(parent.cursor->First());
  ASSERT_TRUE(parent.cursor->Next());  // A = 2
  EXPECT_EQ(x.cursor()->GetRecordCount(), 2);
  EXPECT_EQ(x.cursor()->LastSearchStats().ScanIndexID,
            x.fx.table->IndexManager()->IndexDefs().GetIndexDefByName("XI")->ObjectID());
  ASSERT_TRUE(parent.cursor->Last());  // A = 18
  x.cursor()->DisableRecordBitmap();
  ASSERT_TRUE(x.cursor()->First());
  TZDBVariant first;
  x.cursor()->GetFieldValue(first, 0, true);
  EXPECT_EQ(Show(first), "18");
  EXPECT_EQ(x.cursor()->GetRecordCount(), 2);
  // A name neither cursor has.
  auto bad = std::make_unique<TZDBExpression>();
  TZDBLexer lexer2("I = Q", nullptr, false);
  lexer2.GetNextCommand();
  bad->ParseForBooleanExpression(lexer2);
  EXPECT_EQ(CodeOf([&] { x.cursor()->SetSQLFilter(std::move(bad), parent.cursor); }),
            30115);
}

// Filters on date fields: a text bound read as a date, NULL dates rejected by the pair.
TEST(DateFilter, RangeOfTextsOnAnIndexedDateField) {
  ExprTable x;
  x.Create({{"IDT", {"DT"}}});
  for (int day = 1; day <= 60; ++day) {
    const int month = day <= 31 ? 1 : 2;
    const int d = day <= 31 ? day : day - 31;
    std::string date =
        "2020-0" + std::to_string(month) + "-" + (d < 10 ? "0" : "") + std::to_string(d);
    x.Insert({{"I", std::to_string(day)}, {"DT", day % 10 == 0 ? "NULL" : date}});
  }
  ActivateFilters(*x.cursor(), "DT <= '31/01/2020' AND DT >= '01/01/2020'", false, false);
  EXPECT_EQ(x.cursor()->GetRecordCount(), 28);
  EXPECT_EQ(x.cursor()->LastSearchStats().ScanIndexID,
            x.fx.table->IndexManager()->IndexDefs().GetIndexDefByName("IDT")->ObjectID());
  EXPECT_EQ(x.cursor()->LastSearchStats().RecordsTested, 28);
  ActivateFilters(*x.cursor(), "DT < DATE '2020-01-05'", false, false);
  // Two-valued: the NULL dates sort below every date.
  EXPECT_EQ(x.cursor()->GetRecordCount(), 4 + 6);
}

// --- Random filters against an independent model -----------------------------------------

struct Row {
  int32_t Id;
  std::optional<int32_t> A, B;
  std::optional<std::string> S;
};

// Three-valued truth: 0 false, 1 true, 2 unknown.
using Truth = int;
Truth Not(Truth t) { return t == 2 ? 2 : 1 - t; }
Truth And(Truth a, Truth b) { return a == 0 || b == 0 ? 0 : (a == 2 || b == 2 ? 2 : 1); }
Truth Or(Truth a, Truth b) { return a == 1 || b == 1 ? 1 : (a == 2 || b == 2 ? 2 : 0); }

struct Filter {
  std::string Text;
  std::function<Truth(const Row&)> Eval;
};

class RandomFilters {
 public:
  explicit RandomFilters(uint32_t seed) : rng(seed) {}

  Filter Term() {
    const char* ops[] = {"=", "<>", "<", ">", "<=", ">="};
    const int op = static_cast<int>(rng() % 6);
    auto holds = [op](int c) {
      switch (op) {
        case 0:
          return c == 0;
        case 1:
          return c != 0;
        case 2:
          return c < 0;
        case 3:
          return c > 0;
        case 4:
          return c <= 0;
        default:
          return c >= 0;
      }
    };
    switch (rng() % 8) {
      case 0:
      case 1: {
        // A or B against a number: three-valued, a NULL operand fails the comparison.
        const bool a = rng() % 2 == 0;
        const int k = static_cast<int>(rng() % 12) - 1;
        const bool mirrored = rng() % 4 == 0;
        std::string text =
            mirrored ? std::to_string(k) + " " + ops[op] + " " + (a ? "A" : "B")
                     : std::string(a ? "A" : "B") + " " + ops[op] + " " + std::to_string(k);
        return {text, [=](const Row& r) -> Truth {
                  const std::optional<int32_t>& v = a ? r.A : r.B;
                  if (!v) return 0;
                  const int c = (*v > k) - (*v < k);
                  return holds(mirrored ? -c : c) ? 1 : 0;
                }};
      }
      case 2: {
        // S against a text: two-valued, NULL below every text.
        const std::string k = Word();
        return {std::string("S ") + ops[op] + " '" + k + "'", [=](const Row& r) -> Truth {
                  const int c = !r.S ? -1 : (*r.S > k) - (*r.S < k);
                  return holds(c) ? 1 : 0;
                }};
      }
      case 3: {
        const int lo = static_cast<int>(rng() % 10), hi = lo + static_cast<int>(rng() % 4);
        const bool neg = rng() % 3 == 0;
        return {std::string("A ") + (neg ? "NOT " : "") + "BETWEEN " + std::to_string(lo) +
                    " AND " + std::to_string(hi),
                [=](const Row& r) -> Truth {
                  if (!r.A) return 2;
                  const bool in = *r.A >= lo && *r.A <= hi;
                  return (neg ? !in : in) ? 1 : 0;
                }};
      }
      case 4: {
        const int k1 = static_cast<int>(rng() % 10), k2 = static_cast<int>(rng() % 10);
        return {"B IN (" + std::to_string(k1) + ", " + std::to_string(k2) + ")",
                [=](const Row& r) -> Truth {
                  if (!r.B) return 2;
                  return *r.B == k1 || *r.B == k2 ? 1 : 0;
                }};
      }
      case 5: {
        const bool a = rng() % 2 == 0, not_null = rng() % 2 == 0;
        return {std::string(a ? "A" : "S") + (not_null ? " IS NOT NULL" : " IS NULL"),
                [=](const Row& r) -> Truth {
                  const bool null = a ? !r.A : !r.S;
                  return null != not_null ? 1 : 0;
                }};
      }
      case 6: {
        const std::string prefix = Word().substr(0, 1 + rng() % 2);
        return {"S LIKE '" + prefix + "%'", [=](const Row& r) -> Truth {
                  return r.S && r.S->compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
                }};
      }
      default: {
        const int k = static_cast<int>(rng() % 10);
        return {"A = " + std::to_string(k) + " AND B = " + std::to_string(rng() % 10), nullptr};
      }
    }
  }

  Filter Make(int depth) {
    if (depth == 0 || rng() % 3 == 0) {
      Filter t = Term();
      if (t.Eval) return t;
      // "A = k AND B = m": an equality chain.
      const int k = std::stoi(t.Text.substr(4));
      const int m = std::stoi(t.Text.substr(t.Text.rfind(' ') + 1));
      t.Eval = [=](const Row& r) -> Truth { return r.A && r.B && *r.A == k && *r.B == m ? 1 : 0; };
      return t;
    }
    Filter l = Make(depth - 1), r = Make(depth - 1);
    switch (rng() % 4) {
      case 0:
        return {"(" + l.Text + ") OR (" + r.Text + ")",
                [=](const Row& x) { return Or(l.Eval(x), r.Eval(x)); }};
      case 1:
        return {"NOT (" + l.Text + ")", [=](const Row& x) { return Not(l.Eval(x)); }};
      default:
        return {"(" + l.Text + ") AND (" + r.Text + ")",
                [=](const Row& x) { return And(l.Eval(x), r.Eval(x)); }};
    }
  }

  std::string Word() {
    std::string w;
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) w += static_cast<char>('a' + rng() % 3);
    return w;
  }

  std::mt19937 rng;
};

TEST(RandomFilter, ViewEqualsTheModelWithAndWithoutIndexes) {
  RandomFilters gen(20240611);
  int index_scans = 0, filters = 0;
  for (int table = 0; table < 4; ++table) {
    CursorFixture f(TStorage::Memory);
    std::vector<CursorFixture::IndexSpec> indexes;
    if (table != 0) indexes = {{"IA", {"A"}}, {"IS", {"S"}}, {"IAB", {"A", "B"}}};
    if (table == 2) indexes.push_back({"IBD", {"B DESC"}});
    if (table == 3) indexes = {{"IB", {"B"}}, {"ISB", {"S", "B"}}};
    f.Create(indexes);
    std::vector<Row> rows;
    const int count = 150 + static_cast<int>(gen.rng() % 100);
    for (int32_t id = 0; id < count; ++id) {
      Row r{id, {}, {}, {}};
      if (gen.rng() % 8 != 0) r.A = static_cast<int32_t>(gen.rng() % 10);
      if (gen.rng() % 6 != 0) r.B = static_cast<int32_t>(gen.rng() % 10);
      if (gen.rng() % 7 != 0) r.S = gen.Word();
      rows.push_back(r);
      f.Insert(id, r.A ? *r.A : -9999, r.B ? *r.B : -9999, r.S ? *r.S : "");
    }
    const std::vector<std::string> orders = {"", "IA", "IS", "IAB"};
    for (int round = 0; round < 200; ++round) {
      const Filter filter = gen.Make(2);
      std::set<int32_t> expected;
      for (const Row& r : rows)
        if (filter.Eval(r) == 1) expected.insert(r.Id);
      TZDBCursor* c = f.cursor;
      c->SetIndexName(table == 0 || table == 3 ? "" : orders[gen.rng() % orders.size()]);
      ActivateFilters(*c, filter.Text, false, false);
      ASSERT_EQ(c->GetRecordCount(), static_cast<int64_t>(expected.size())) << filter.Text;
      if (c->LastSearchStats().ScanIndexID != -1) ++index_scans;
      ++filters;
      std::vector<int32_t> seen = Ids(f, c);
      const std::set<int32_t> seen_set(seen.begin(), seen.end());
      ASSERT_EQ(seen_set.size(), seen.size()) << filter.Text;
      ASSERT_EQ(seen_set, expected) << filter.Text << " order " << c->IndexName();
      // Backward over the same view.
      std::vector<int32_t> back;
      for (bool ok = c->Last(); ok; ok = c->Prior()) back.push_back(f.Int(c, "ID"));
      std::reverse(back.begin(), back.end());
      ASSERT_EQ(back, seen) << filter.Text;
      // Nothing is left out of the evaluation after the scans.
      for (TZDBExprNode* n :
           static_cast<TZDBExpression*>(c->FFilterExpression.get())->TopLevelOperands())
        ASSERT_EQ(n->FExtracted, 0);
    }
  }
  EXPECT_GT(index_scans, filters / 10) << index_scans << " of " << filters;
}

}  // namespace
}  // namespace veltra::test_support
