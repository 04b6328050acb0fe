// Whether a text holds a whole statement and whether a statement yields rows, read with the
// engine's lexer: quotes, brackets and comments hide ';' and keywords.
#include "engine/query/statement_text.h"

#include <gtest/gtest.h>

#include <string>

namespace veltra {
namespace {

// A text is complete only when its last token is a ';' outside quotes, brackets and comments and
// some real token comes before it. That is why "", ";" and a line holding only ';' and a comment
// are not complete, and why "SELECT 1; SELECT 2" is not complete either: its second statement has
// no ';' of its own.
TEST(StatementTextTest, CompleteWhenTheTextEndsWithASemicolonOutsideQuotesAndComments) {
  struct Case {
    const char* text;
    bool complete;
  };
  const Case cases[] = {
      {"SELECT 1;", true},
      {"  select * from t ;  \n", true},
      {"SELECT 1; -- a note after the end", true},
      {"SELECT 1; /* closed */", true},
      {"INSERT INTO t VALUES (1); SELECT 2;", true},
      {"SELECT 1;;", true},
      {"SELECT 1", false},
      {"SELECT 1; SELECT 2", false},
      {"SELECT ';'", false},
      {"SELECT 'it''s;", false},
      {"SELECT \"a;b\" FROM t", false},
      {"SELECT [c;d] FROM t", false},
      {"SELECT `x;` FROM t", false},
      {"SELECT 1 -- not; here", false},
      {"SELECT /* ; */ 1", false},
      {"SELECT 1; /* still open", false},
      {"", false},
      {";", false},
      {" ;; -- only a comment\n", false},
      // Errors the engine reports when the statement runs still end it.
      {"SELECT (1;", true},
      {"SELECT 1e;", true},
      {"SELECT :p FROM t;", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsCompleteStatement(c.text), c.complete) << c.text;
}

// FindStatementEnd returns the offset just past the first ';' that counts. In "SELECT ';'; DELETE
// FROM t;" the quoted ';' sits at 8 and the real one at 10, which gives 11. has_tokens reports
// whether anything but comments came before it. An unclosed quote gives npos.
TEST(StatementTextTest, FindsTheEndOfTheFirstStatement) {
  bool has_tokens = false;
  EXPECT_EQ(FindStatementEnd("SELECT ';'; DELETE FROM t;", has_tokens), 11u);
  EXPECT_TRUE(has_tokens);
  EXPECT_EQ(FindStatementEnd(" /* ; */ ; x", has_tokens), 10u);
  EXPECT_FALSE(has_tokens);
  EXPECT_EQ(FindStatementEnd("SELECT 'open ;", has_tokens), std::string::npos);
  EXPECT_TRUE(has_tokens);
}

// Only the first statement decides: after comments and opening parentheses, its first keyword must
// be SELECT and no INTO may follow at that level. A quoted `SELECT`, the word "selection" and
// SELECT inside a comment are not the keyword. An 'INTO' inside a string or a nested SELECT does
// not stop the rows.
TEST(StatementTextTest, YieldsRowsOnlyForAQueryExpressionWithoutInto) {
  struct Case {
    const char* text;
    bool rows;
  };
  const Case cases[] = {
      {"SELECT 1", true},
      {"  select * from t", true},
      {"(SELECT 1) UNION (SELECT 2)", true},
      {"((select a from t))", true},
      {"-- a note\nSELECT 1", true},
      {"/* a note */ SELECT 1", true},
      {"/* one */ -- two\n  ( SELECT 1)", true},
      {"SELECT (SELECT MAX(a) FROM t) FROM u", true},
      {"SELECT 'INTO' FROM t", true},
      {"SELECT a FROM t WHERE b IN (SELECT c FROM u)", true},
      {"SELECT 'open", true},
      {"SELECT * INTO r FROM t", false},
      {"(SELECT * INTO r FROM t)", false},
      {"SELECT * INTO MEMORY r FROM t", false},
      {"INSERT INTO t VALUES (1)", false},
      {"insert into t select * from u", false},
      {"-- SELECT\nDELETE FROM t", false},
      {"/* SELECT */ UPDATE t SET a = 1", false},
      {"selection", false},
      {"`SELECT` 1", false},
      {"(INSERT INTO t VALUES (1))", false},
      {"", false},
      {"-- only a note", false},
      {"; SELECT 1", false},
      {"DELETE FROM t; SELECT 1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(StatementYieldsRows(c.text), c.rows) << c.text;
}

}  // namespace
}  // namespace veltra
