#include "engine/sql/sql_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/zdb_exception.h"
#include "engine/sql/lexer.h"

namespace veltra {
namespace {

TEST(SqlParamsTest, ListOwnsNamedNullParameters) {
  TZDBSQLParams params;
  EXPECT_EQ(params.Count(), 0);
  TZDBSQLParam* a = params.AddCreated();
  EXPECT_TRUE(a->IsNull());
  EXPECT_EQ(a->DataType(), bftUnknown);
  a->SetName("Citt\xe0");
  a->SetAsInteger(7);
  TZDBSQLParam* b = params.AddCreated();
  b->SetName("Data Ordine");
  b->SetName("City");
  EXPECT_EQ(params.Count(), 2);
  EXPECT_EQ(params.GetValue(0), a);
  EXPECT_EQ(params.Items(1), b);
  EXPECT_EQ(params.GetParamByName("CITT\xe0"), a);  // names fold ASCII letters
  EXPECT_EQ(params.GetParamByName("city"), b);
  EXPECT_EQ(params.GetParamByName("Data Ordine"), nullptr);
  EXPECT_THROW(params.GetValue(2), Exception);
  EXPECT_THROW(params.GetValue(-1), Exception);
  params.Clear();
  EXPECT_EQ(params.Count(), 0);
  EXPECT_EQ(params.GetParamByName("city"), nullptr);
}

TEST(SqlParamsTest, FirstOfTwoEqualNamesWins) {
  TZDBSQLParams params;
  TZDBSQLParam* first = params.AddCreated();
  first->SetName("x");
  params.AddCreated()->SetName("X");
  EXPECT_EQ(params.GetParamByName("X"), first);
}

class LexerParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TZDBSQLParam* p = params_.AddCreated();
    p->SetName("A");
    p->SetAsInteger(10);
    p = params_.AddCreated();
    p->SetName("b c");
    p->SetAsAnsiString("testo");
    p = params_.AddCreated();
    p->SetName("d");
    p->Clear(bftDate);  // a null value of a known type
    p = params_.AddCreated();
    p->SetName("e");
    p->SetAsDouble(2.5);
  }

  TZDBSQLParams params_;
};

// Every parameter token of a script, in order.
std::vector<TToken> ParameterTokens(const TZDBLexer& lex) {
  std::vector<TToken> out;
  for (int32_t c = 0; c < lex.NumCommands(); ++c) {
    for (const TToken& t : lex.Command(c).Tokens) {
      if (t.TokenType == tktParameter) out.push_back(t);
    }
  }
  return out;
}

TEST_F(LexerParamsTest, EachFormBindsAcrossCommands) {
  // Positional parameters are counted over the whole script: the n-th "?" takes the n-th
  // parameter of the list, whatever named parameters come between.
  TZDBLexer lex(
      "SELECT :a, ? FROM t;\n"
      "SELECT ?, :\"B C\", :[d] FROM t; ;\n"
      "UPDATE t SET x = ? WHERE y = :'E' AND z = :A",
      &params_, false);
  ASSERT_EQ(lex.NumCommands(), 3);
  const std::vector<TToken> p = ParameterTokens(lex);
  ASSERT_EQ(p.size(), 8u);
  const std::vector<std::string> names = {"a", "Param1", "Param2", "B C", "d", "Param3", "E", "A"};
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(p[i].Text, names[i]) << i;
    ASSERT_NE(p[i].ParamValue, nullptr) << i;
  }
  EXPECT_EQ(p[0].ParamValue->AsInteger(), 10);
  EXPECT_EQ(p[1].ParamValue->AsInteger(), 10);          // ?1 -> item 0
  EXPECT_EQ(p[2].ParamValue->AsAnsiString(), "testo");  // ?2 -> item 1
  EXPECT_EQ(p[3].ParamValue->AsAnsiString(), "testo");
  EXPECT_TRUE(p[4].ParamValue->IsNull());
  EXPECT_EQ(p[4].ParamValue->DataType(), bftDate);  // a null keeps its type
  EXPECT_EQ(p[5].ParamValue->DataType(), bftDate);  // ?3 -> item 2
  EXPECT_DOUBLE_EQ(p[6].ParamValue->AsDouble(), 2.5);
  EXPECT_EQ(p[7].ParamValue->DataType(), bftSignedInt32);
  // Positions are those of the colon or question mark.
  EXPECT_EQ(p[3].LineNum, 2);
  EXPECT_EQ(p[3].ColumnNum, 11);
  EXPECT_EQ(p[5].LineNum, 3);
  EXPECT_EQ(p[5].ColumnNum, 18);
}

TEST_F(LexerParamsTest, TokensHoldACopyTakenWhenTokenized) {
  TZDBLexer lex("x = :a", &params_, false);
  params_.GetParamByName("a")->SetAsInteger(99);
  params_.Clear();  // the list may go; the lexer's values stay
  ASSERT_TRUE(lex.GetNextCommand());
  TToken t;
  ASSERT_TRUE(lex.SetCurrentTokenNo(2, t));
  ASSERT_EQ(t.TokenType, tktParameter);
  EXPECT_EQ(t.ParamValue->AsInteger(), 10);
  TToken again;
  lex.GetCurrentToken(again);
  EXPECT_EQ(again.ParamValue, t.ParamValue);  // copies of a token share its value
}

TEST_F(LexerParamsTest, MissingParameters) {
  struct Case {
    const char* sql;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"x = :zz", "zz"},
      {"x = :\"b  c\"", "b  c"},
      {"x = :", ""},
      // A "?" beyond the end of the list is missing too (four parameters in the list).
      {"SELECT ?, ?, ?; SELECT ?, ?", "Param5"},
      {"SELECT :a, ?, ?, ?, ?, ?, :e", "Param5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      TZDBLexer lex(c.sql, &params_, false);
      ADD_FAILURE() << "no error";
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.NativeError(), 30358);
      EXPECT_EQ(e.Message(), std::string("Value for parameter '") + c.name +
                                 "' not found - Native error: 30358");
    }
  }
  // Exactly as many "?" as parameters is fine.
  TZDBLexer lex("SELECT ?, ?; SELECT ?, ?", &params_, false);
  EXPECT_EQ(ParameterTokens(lex).size(), 4u);
}

TEST_F(LexerParamsTest, NoParamsIgnoresTheList) {
  TZDBLexer lex("x = :a AND y = ?", &params_, true);
  EXPECT_TRUE(ParameterTokens(lex).empty());
  EXPECT_EQ(lex.Command(0).Tokens[2].Text, ":a");
  EXPECT_EQ(lex.Command(0).Tokens[2].ParamValue, nullptr);
}

}  // namespace
}  // namespace veltra
