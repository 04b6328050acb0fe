// Parsing of query expressions and SELECT blocks: the parsed pieces and the parse errors with
// their codes.
#include <gtest/gtest.h>

#include "engine/query/sql_union.h"
#include "engine/sql/lexer.h"
#include "tests/support/native_error.h"

namespace veltra {
namespace {

// Parses one statement text into a query-expression tree: the lexer reads the text and is moved to
// its first command, then the union parser is built over it with the context. lex and ctx are
// declared before u, so they exist when u is built and outlive it on destruction.
struct Parsed {
  explicit Parsed(const std::string& sql) : lex(sql, nullptr, true) {
    lex.GetNextCommand();
    u = std::make_unique<TZDBSQLUnion>(lex, ctx);
  }
  // Returns the SELECT block held by the root node; the tests call it only for statements without
  // set operators.
  const TZDBSQLSelect& Block() const { return *u->RootNode()->SelectCommand; }
  TZDBLexer lex;
  TZDBSQLQueryContext ctx;
  std::unique_ptr<TZDBSQLUnion> u;
};

// The Parsed object is built and dropped inside the lambda, so the only result is the error code
// the parse raises, as NativeErrorOf reports it.
int ParseCode(const std::string& sql) {
  return test_support::NativeErrorOf([&] { Parsed p(sql); });
}

TEST(SelectParse, LedgerStatements) {
  Parsed all("select * from ordaTB");
  EXPECT_TRUE(all.Block().AllFields);
  ASSERT_EQ(all.Block().FromTablesCount(), 1);
  EXPECT_EQ(all.Block().FromTables[0]->TableName, "ordaTB");
  EXPECT_FALSE(all.Block().SearchCondition);

  Parsed d("SELECT DISTINCT Fornitore, MezzoPag from ordaTB");
  EXPECT_TRUE(d.Block().Distinct);
  ASSERT_EQ(d.Block().SelectListCount(), 2);
  EXPECT_EQ(d.Block().SelectList[1].FieldName, "MezzoPag");
  EXPECT_FALSE(d.Block().SelectList[1].IsExpression);

  Parsed desc("select * from ordaTB ORDER by DataOrd Desc");
  // ORDER BY is recorded on the union object, not on the SELECT block, here and after set
  // operators below.
  ASSERT_EQ(desc.u->OrderBySpecsCount(), 1);
  EXPECT_TRUE(desc.u->OrderBySpecs[0].Descending);
  Parsed two("select * from ordaTB ORDER BY Fornitore,DataOrd ASC");
  ASSERT_EQ(two.u->OrderBySpecsCount(), 2);
  EXPECT_EQ(two.u->OrderBySpecs[0].ColumnName, "Fornitore");
  // ASC is written once, after the last column; the first column has no direction word and still
  // reads as ascending.
  EXPECT_FALSE(two.u->OrderBySpecs[0].Descending);
  EXPECT_FALSE(two.u->OrderBySpecs[1].Descending);
}

TEST(SelectParse, SelectListItems) {
  Parsed p("SELECT a, a, t.*, b + 1 AS s, c \"q\", a a_1 FROM t");
  const auto& l = p.Block().SelectList;
  ASSERT_EQ(l.size(), 6u);
  // The repeated plain column a is flagged as a duplicate, turned into an expression and given the
  // alias a_1, the same alias the sixth item sets by hand, so two items share one name.
  EXPECT_TRUE(l[1].IsDuplicatedField);
  EXPECT_TRUE(l[1].IsExpression);
  EXPECT_EQ(l[1].Pseudonym, "a_1");
  EXPECT_TRUE(l[2].AllFields);
  EXPECT_EQ(l[2].TableName, "t");
  EXPECT_TRUE(l[3].IsExpression);
  EXPECT_EQ(l[3].Pseudonym, "s");
  EXPECT_EQ(l[4].Pseudonym, "q");
  // The duplicate keeps its own alias.
  EXPECT_EQ(l[5].Pseudonym, "a_1");

  Parsed top("SELECT TOP 10, 5 * FROM t");
  // After TOP the first number is the row count and the second the first row number; -1 marks
  // either one absent.
  EXPECT_EQ(top.Block().TopRowCount, 10);
  EXPECT_EQ(top.Block().FirstRowNo, 5);
  Parsed none("SELECT * FROM t");
  EXPECT_EQ(none.Block().TopRowCount, -1);
  EXPECT_EQ(none.Block().FirstRowNo, -1);
}

TEST(SelectParse, JoinsNestAsWritten) {
  // Joins written one after another nest to the left: the last join, LEFT OUTER with c, is the
  // outermost, and its left side is the inner join of a and b.
  Parsed chain("SELECT * FROM a JOIN b ON a.x = b.x LEFT OUTER JOIN c ON b.y = c.y");
  const TZDBTableReference& r = *chain.Block().FromTables[0];
  ASSERT_EQ(r.TableType, attJoinedTable);
  EXPECT_EQ(r.JoinType, ajtLeftOuter);
  EXPECT_EQ(r.RightTable->TableName, "c");
  EXPECT_EQ(r.LeftTable->TableType, attJoinedTable);
  EXPECT_EQ(r.LeftTable->JoinType, ajtInner);

  // The ON clauses close the innermost open join first: ON c2 = 1 ends b JOIN c, and ON c1 = 1
  // ends the join of a with it.
  Parsed nested("SELECT * FROM a JOIN b JOIN c ON c2 = 1 ON c1 = 1");
  const TZDBTableReference& n = *nested.Block().FromTables[0];
  EXPECT_EQ(n.LeftTable->TableName, "a");
  EXPECT_EQ(n.RightTable->TableType, attJoinedTable);

  Parsed misc(
      "SELECT * FROM MEMORY m AS mm, x.y z, (SELECT 1 FROM t) d NATURAL FULL JOIN e "
      "CROSS JOIN f, g USING_T INNER JOIN h USING (k, l)");
  const auto& f = misc.Block().FromTables;
  ASSERT_EQ(f.size(), 4u);
  // MEMORY before a table sets InMemory; x.y z reads as database x, table y, alias z; commas split
  // the list into four entries.
  EXPECT_TRUE(f[0]->InMemory);
  EXPECT_EQ(f[0]->Pseudonym, "mm");
  EXPECT_EQ(f[1]->DatabaseName, "x");
  EXPECT_EQ(f[1]->TableName, "y");
  EXPECT_EQ(f[1]->Pseudonym, "z");
  // A natural or cross join takes one table on its right: (d NATURAL FULL JOIN e) CROSS JOIN f.
  EXPECT_EQ(f[2]->JoinType, ajtCross);
  EXPECT_EQ(f[2]->RightTable->TableName, "f");
  EXPECT_EQ(f[2]->LeftTable->JoinType, ajtFullOuter);
  EXPECT_TRUE(f[2]->LeftTable->NaturalJoin);
  EXPECT_EQ(f[2]->LeftTable->LeftTable->TableType, attSubQuery);
  EXPECT_EQ(f[2]->LeftTable->LeftTable->Pseudonym, "d");
  EXPECT_EQ(f[3]->UsingFields, (std::vector<std::string>{"k", "l"}));
}

TEST(SelectParse, SetOperationsBindAndSort) {
  Parsed p(
      "SELECT a FROM t1 UNION SELECT a FROM t2 INTERSECT ALL SELECT a FROM t3 "
      "EXCEPT CORRESPONDING BY (a) SELECT a FROM t4 ORDER BY 1");
  const TZDBQueryExprNode* root = p.u->RootNode();
  // INTERSECT binds before UNION, so t2 INTERSECT ALL t3 becomes the union's right side, and
  // EXCEPT, coming last, takes the whole union as its left: (t1 UNION (t2 INTERSECT ALL t3))
  // EXCEPT t4.
  EXPECT_EQ(root->NodeType, qetExcept);
  EXPECT_TRUE(root->Corresponding);
  EXPECT_EQ(root->CorrespondingFields, std::vector<std::string>{"a"});
  EXPECT_EQ(root->Left->NodeType, qetUnion);
  EXPECT_EQ(root->Left->Right->NodeType, qetIntersect);
  EXPECT_TRUE(root->Left->Right->All);
  ASSERT_EQ(p.u->OrderBySpecsCount(), 1);
  EXPECT_TRUE(p.u->OrderBySpecs[0].IsColumnNumber);
}

// Each malformed statement must fail with exactly its code, among them a SELECT with INTO joined
// by UNION, a statement that is not a query, and an aggregate nested in another, which gives one
// code in the select list and in HAVING.
TEST(SelectParse, ErrorsCarryTheirCodes) {
  const struct {
    const char* sql;
    int code;
  } cases[] = {
      {"SELECT * INTO x FROM t1 UNION SELECT * FROM t2", 20272},
      {"UPDATE t", 30194},
      {"SELECT TOP x * FROM t", 30158},
      {"SELECT TOP 1, y * FROM t", 30159},
      {"SELECT FROM t", 30164},
      {"SELECT a, FROM t", 30163},
      {"SELECT a AS 1 FROM t", 30162},
      {"SELECT a t u", 30184},
      {"SELECT a FROM", 30161},
      {"SELECT a FROM t, 5", 30181},
      {"SELECT a FROM 5", 30180},
      {"SELECT a FROM t AS 1", 30177},
      {"SELECT a FROM t PASSWORD x", 30178},
      {"SELECT a FROM t LEFT x", 30171},
      {"SELECT a FROM t LEFT ON", 30175},
      {"SELECT a FROM t JOIN u USING a", 30167},
      {"SELECT a FROM t JOIN u USING (a,)", 10406},
      {"SELECT a FROM t GROUP a", 30185},
      {"SELECT a FROM t GROUP BY a + 1", 10409},
      {"SELECT a FROM t GROUP BY a, 1", 10410},
      {"SELECT a FROM t ORDER a", 30188},
      {"SELECT a FROM t ORDER BY ,", 30191},
      {"SELECT a FROM t ORDER BY a, (b)", 30189},
      {"SELECT a FROM t ORDER BY (b)", 30187},
      {"SELECT a FROM t ORDER BY t.(b)", 30186},
      {"SELECT a FROM t UNION CORRESPONDING BY a SELECT a FROM u", 30193},
      {"SELECT a FROM t WHERE", 30118},
      {"SELECT SUM(SUM(a)) FROM t", 30530},
      {"SELECT a FROM t HAVING MAX(COUNT(a)) > 1", 30530},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b x)", 30192},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCode(c.sql), c.code) << c.sql;
}

TEST(SelectParse, DeepNestingEndsWithAnError) {
  std::string deep = "SELECT a FROM t WHERE a IN ";
  // Each step opens a subquery and an IN list; the innermost (1) closes the last list and the 2000
  // closing parentheses end the subqueries, so the text is balanced.
  for (int i = 0; i < 2000; ++i) deep += "(SELECT a FROM t WHERE a IN ";
  deep += "(1)";
  for (int i = 0; i < 2000; ++i) deep += ")";
  // All three nestings must end with the same code; the test fixes no depth at which parsing
  // stops, only that parses this deep end with it.
  EXPECT_EQ(ParseCode(deep), 30508);
  std::string parens = "SELECT a FROM ";
  for (int i = 0; i < 5000; ++i) parens += "(";
  parens += "t";
  for (int i = 0; i < 5000; ++i) parens += ")";
  EXPECT_EQ(ParseCode(parens), 30508);
  std::string query = "";
  for (int i = 0; i < 5000; ++i) query += "(";
  query += "SELECT a FROM t";
  for (int i = 0; i < 5000; ++i) query += ")";
  EXPECT_EQ(ParseCode(query), 30508);
}

}  // namespace
}  // namespace veltra
