// Column headers of computed columns: the select list's item texts, found past quotes,
// brackets, comments and nested parentheses, and matched to the columns around a "*".
#include "tools/veltra/select_list_text.h"

#include <gtest/gtest.h>

namespace veltra::shell {
namespace {

using Items = std::vector<std::string>;

TEST(SelectListTextTest, ItemsAreSplitOnlyAtTheirOwnCommas) {
  const struct {
    const char* sql;
    Items items;
  } cases[] = {
      {"SELECT a*a, a + a FROM s WHERE a*a = 1", {"a*a", "a + a"}},
      {"select distinct top 5 COALESCE(a, 'x,y'), [b,c] from t", {"COALESCE(a, 'x,y')", "[b,c]"}},
      {"SELECT 'it''s, ok' || x, (SELECT MAX(v) FROM u) FROM t",
       {"'it''s, ok' || x", "(SELECT MAX(v) FROM u)"}},
      {"(SELECT 1+1 /* a, b */, 2 -- c, d\n FROM t)", {"1+1 /* a, b */", "2 -- c, d"}},
      {"SELECT a, b INTO copia FROM t", {"a", "b"}},
      {"SELECT fromage, b FROM t", {"fromage", "b"}},
      {"INSERT INTO t VALUES (1)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SelectListTexts(c.sql), c.items) << c.sql;
}

TEST(SelectListTextTest, OnlyGeneratedNamesTakeTheExpressionText) {
  const std::string g = "Expr{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
  EXPECT_EQ(ColumnHeaders("SELECT a, a*a, b AS c FROM s", {"a", g, "c"}), (Items{"a", "a*a", "c"}));
  // Around a star: leading items name the first columns, trailing items the last ones.
  EXPECT_EQ(ColumnHeaders("SELECT a+1, *, t.*, b*2 FROM t", {g, "x", "y", "x", "y", g}),
            (Items{"a+1", "x", "y", "x", "y", "b*2"}));
  // A list that does not match the columns leaves the names alone.
  EXPECT_EQ(ColumnHeaders("SELECT a*a FROM s UNION SELECT 1, 2 FROM s", {g, g}), (Items{g, g}));
  EXPECT_FALSE(IsGeneratedColumnName("Expr"));
  EXPECT_FALSE(IsGeneratedColumnName("Expression"));
}

}  // namespace
}  // namespace veltra::shell
