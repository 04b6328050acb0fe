#include "engine/sql/lexer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/zdb_exception.h"

namespace veltra {
namespace {

// One token as a short text: a kind tag, then the token's text. Reserved words are "R:" when
// they carry the word their text spells and "R-:" when they carry rwNone (backquoted).
std::string Describe(const TToken& t) {
  switch (t.TokenType) {
    case tktString:
      return "W:" + t.Text;
    case tktQuotedString:
      return "Q:" + t.Text;
    case tktBracketedString:
      return "B:" + t.Text;
    case tktInt:
      return "I:" + t.Text;
    case tktFloat:
      return "F:" + t.Text;
    case tktReservedWord:
      if (t.ReservedWord == rwNone) return "R-:" + t.Text;
      return (LookupReservedWord(t.Text) == t.ReservedWord ? "R:" : "R?:") + t.Text;
    case tktParameter:
      return "P:" + t.Text;
    case tktLeftParenthesis:
      return "(";
    case tktRightParenthesis:
      return ")";
    case tktComma:
      return ",";
    case tktDot:
      return ".";
    case tktNone:
      return "none";
  }
  return "?";
}

// Every command's tokens, commands separated by ";".
std::vector<std::string> Tokens(const TZDBLexer& lex) {
  std::vector<std::string> out;
  for (int32_t c = 0; c < lex.NumCommands(); ++c) {
    if (c > 0) out.push_back(";");
    for (const TToken& t : lex.Command(c).Tokens) out.push_back(Describe(t));
  }
  return out;
}

struct TokenCase {
  const char* sql;
  std::vector<std::string> tokens;
};

TEST(LexerTest, TokenTable) {
  const std::vector<TokenCase> cases = {
      // Nothing but blanks, comments and semicolons: no command at all.
      {"", {}},
      {" \t\r\n ;; -- note\n /* block\n comment */ ; ", {}},
      {"/* never closed ; select", {}},
      // The application's own texts.
      {"select * from ordaTB", {"R:select", "W:*", "R:from", "W:ordaTB"}},
      {"DataOrd <= '31/01/2020' AND DataOrd >= '01/01/2020'",
       {"W:DataOrd", "W:<=", "Q:31/01/2020", "R:AND", "W:DataOrd", "W:>=", "Q:01/01/2020"}},
      {"Prodotto LIKE '%abc%'", {"W:Prodotto", "R:LIKE", "Q:%abc%"}},
      // Quoted, bracketed and backquoted text.
      {"'It''s' \"say \"\"hi\"\"\" ''", {"Q:It's", "Q:say \"hi\"", "Q:"}},
      {"'a\"b' \"a'b\" 'two\nlines'", {"Q:a\"b", "Q:a'b", "Q:two\nlines"}},
      {"[Order Date] [a]]b] [select] [it's]", {"B:Order Date", "B:a]b", "B:select", "B:it's"}},
      {"`select` `my name` `a``b` `a\\`b` `a\\\\b` `x\\y`",
       {"R-:select", "W:my name", "W:a`b", "W:a`b", "W:a\\b", "W:xy"}},
      {"'x'y 'a'\"b\"", {"Q:x", "W:y", "Q:a", "Q:b"}},
      // A quote inside a word belongs to it; brackets and backquotes too.
      {"it's a[1] b`c", {"W:it's", "W:a[1]", "W:b`c"}},
      // Numbers.
      {"12 0 1.5 1.5e-3 1E+5 2e10 .5 1. 007",
       {"I:12", "I:0", "F:1.5", "F:1.5e-3", "F:1E+5", "F:2e10", "F:.5", "F:1.", "I:007"}},
      {"t.5 a.b x.* a . b",
       {"W:t", "F:.5", "W:a", ".", "W:b", "W:x", ".", "W:*", "W:a", ".", "W:b"}},
      {"1-2 1+2 -5 +5 1e-3-2 1e+3+2",
       {"I:1", "W:-", "I:2", "I:1", "W:+", "I:2", "W:-", "I:5", "W:+", "I:5", "F:1e-3", "W:-",
        "I:2", "F:1e+3", "W:+", "I:2"}},
      {"1,2 (3) 4;5", {"I:1", ",", "I:2", "(", "I:3", ")", "I:4", ";", "I:5"}},
      // Operators.
      {"a<=b>=c<>d<e>f=g||h|i!=j",
       {"W:a", "W:<=", "W:b", "W:>=", "W:c", "W:<>", "W:d", "W:<", "W:e", "W:>", "W:f",
        "W:=", "W:g", "W:||", "W:h", "W:|", "W:i!", "W:=", "W:j"}},
      {"a+b*c/d-e", {"W:a", "W:+", "W:b", "W:*", "W:c", "W:/", "W:d", "W:-", "W:e"}},
      {"a -- rest of line\nb", {"W:a", "W:b"}},
      {"a--b", {"W:a"}},
      {"5--3", {"I:5"}},
      {"a/*c*/b", {"W:a", "W:b"}},
      {"a*/b", {"W:a", "W:*", "W:/", "W:b"}},
      {"=>< <<", {"W:=", "W:>", "W:<", "W:<", "W:<"}},
      // Function call and names.
      {"f(a,b) COUNT(*)", {"W:f", "(", "W:a", ",", "W:b", ")", "R:COUNT", "(", "W:*", ")"}},
      {"citt\xe0 \xc8", {"W:citt\xe0", "W:\xc8"}},
      // Commands split on ";" outside quotes only.
      {"SELECT 'a;b'; SELECT 2", {"R:SELECT", "Q:a;b", ";", "R:SELECT", "I:2"}},
      {"a;b", {"W:a", ";", "W:b"}},
      {"SELECT [x;y]; `p;q`", {"R:SELECT", "B:x;y", ";", "W:p;q"}},
      // Reserved words in any case; the first and last of the table; near misses.
      {"SeLeCt sElEcT SELECT select", {"R:SeLeCt", "R:sElEcT", "R:SELECT", "R:select"}},
      {"absolute rndup LastAutoInc blobcompressionalgorithm",
       {"R:absolute", "R:rndup", "R:LastAutoInc", "R:blobcompressionalgorithm"}},
      {"selects selec _select ordaTB", {"W:selects", "W:selec", "W:_select", "W:ordaTB"}},
      // END-EXEC is in the table, but "-" always splits a word.
      {"END-EXEC", {"R:END", "W:-", "R:EXEC"}},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.sql);
    TZDBLexer lex(c.sql, nullptr, true);
    EXPECT_EQ(Tokens(lex), c.tokens);
  }
}

TEST(LexerTest, ReservedWordsCarryTheirTableValue) {
  TZDBLexer lex("ABSOLUTE select From rndup lastautoinc NULL Top halfUp", nullptr, true);
  const std::vector<TReservedWord> expected = {rwABSOLUTE,     rwSELECT, rwFROM, rwRNDUP,
                                               rwLAST_AUTOINC, rwNULL,   rwTOP,  rwHALFUP};
  ASSERT_EQ(lex.Command(0).NumTokens(), static_cast<int32_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lex.Command(0).Tokens[i].TokenType, tktReservedWord);
    EXPECT_EQ(lex.Command(0).Tokens[i].ReservedWord, expected[i]) << i;
  }
  // Every word of the table round-trips, whatever its case.
  for (int i = 0; i < kReservedWordCount; ++i) {
    const auto word = static_cast<TReservedWord>(i);
    std::string lower(ReservedWordText(word));
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(LookupReservedWord(lower), word) << lower;
  }
  EXPECT_EQ(ReservedWordText(rwEND_EXEC), "END-EXEC");
  EXPECT_EQ(ReservedWordText(rwLAST_AUTOINC), "LASTAUTOINC");
  EXPECT_EQ(ReservedWordText(rwNone), "");
  EXPECT_EQ(LookupReservedWord("end-exec"), rwEND_EXEC);
  EXPECT_EQ(LookupReservedWord(""), rwNone);
  EXPECT_EQ(LookupReservedWord("S\xc9LECT"), rwNone);
}

TEST(LexerTest, IsReservedWordWithNoneAsksForAnyWord) {
  TZDBLexer lex("select `from` name", nullptr, true);
  const auto& t = lex.Command(0).Tokens;
  EXPECT_TRUE(IsReservedWord(t[0], rwSELECT));
  EXPECT_TRUE(IsReservedWord(t[0], rwNone));
  EXPECT_FALSE(IsReservedWord(t[0], rwFROM));
  EXPECT_FALSE(IsReservedWord(t[1], rwFROM));  // backquoted: a name
  EXPECT_TRUE(IsReservedWord(t[1], rwNone));
  EXPECT_FALSE(IsReservedWord(t[2], rwNone));
}

TEST(LexerTest, TokenPositions) {
  struct PositionCase {
    const char* sql;
    std::vector<std::pair<int32_t, int32_t>> positions;  // line, column of each token
  };
  const std::vector<PositionCase> cases = {
      {"select * from ordaTB", {{1, 1}, {1, 8}, {1, 10}, {1, 15}}},
      // A carriage return does not move the column; a line feed starts line 2 at column 1.
      {"SELECT\r\n  a,\r\n\tb", {{1, 1}, {2, 3}, {2, 4}, {3, 2}}},
      // Quoted tokens are placed at their opening quote; text after them keeps counting.
      {"x 'a''b' [c d] `e` y", {{1, 1}, {1, 3}, {1, 10}, {1, 16}, {1, 20}}},
      {"'two\nlines' z", {{1, 1}, {2, 8}}},
      // Comments move the position like any other text.
      {"a /* one\ntwo */ b -- c\n d", {{1, 1}, {2, 8}, {3, 2}}},
      // Positions run on across commands.
      {"a;\nb; c", {{1, 1}, {2, 1}, {2, 4}}},
  };
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(c.sql);
    TZDBLexer lex(c.sql, nullptr, true);
    std::vector<std::pair<int32_t, int32_t>> got;
    for (int32_t n = 0; n < lex.NumCommands(); ++n) {
      for (const TToken& t : lex.Command(n).Tokens) got.emplace_back(t.LineNum, t.ColumnNum);
    }
    EXPECT_EQ(got, c.positions);
  }
}

struct ErrorCase {
  const char* sql;
  int32_t code;
  const char* message;  // without the native error suffix
};

TEST(LexerTest, ErrorTable) {
  const std::vector<ErrorCase> cases = {
      {"SELECT 12abc", 30062, "Invalid numeric symbol 'a' at line 1, column 10"},
      {"12abc", 30062, "Invalid numeric symbol 'a' at line 1, column 3"},
      {"x = 5'", 30062, "Invalid numeric symbol ''' at line 1, column 6"},
      {"1.x", 30062, "Invalid numeric symbol 'x' at line 1, column 3"},
      // A number keeps one form: no second point, no second exponent, no bare exponent.
      {"1.2.3", 30062, "Invalid numeric symbol '.' at line 1, column 4"},
      {"t.5.6", 30062, "Invalid numeric symbol '.' at line 1, column 4"},
      {"1e5e2", 30062, "Invalid numeric symbol 'e' at line 1, column 4"},
      {"1e5.2", 30062, "Invalid numeric symbol '.' at line 1, column 4"},
      {"a = 1e", 30062, "Invalid numeric symbol 'e' at line 1, column 6"},
      {"1E+ 2", 30062, "Invalid numeric symbol '+' at line 1, column 3"},
      {"1e+-2", 30062, "Invalid numeric symbol '+' at line 1, column 3"},
      // Parentheses, reported at the "(" left open and at the ")" that closes nothing.
      {"SELECT (1", 30059, "Missing symbol ')' at line 1, column 8"},
      {"SELECT ((1)", 30059, "Missing symbol ')' at line 1, column 8"},
      {"f((a), (b", 30059, "Missing symbol ')' at line 1, column 8"},
      {"SELECT 1)", 30060, "Unexpected symbol ')' found at line 1, column 9"},
      {"SELECT (1))) ", 30060, "Unexpected symbol ')' found at line 1, column 11"},
      {"SELECT ) (", 30059, "Missing symbol ')' at line 1, column 10"},
      {"SELECT ) x (1)", 30060, "Unexpected symbol ')' found at line 1, column 8"},
      // Each command balances on its own; positions run on across commands and lines.
      {"SELECT (1;\nSELECT 2)", 30059, "Missing symbol ')' at line 1, column 8"},
      {"SELECT (1);\nSELECT (2", 30059, "Missing symbol ')' at line 2, column 8"},
      {"SELECT 1;\n  SELECT 2)", 30060, "Unexpected symbol ')' found at line 2, column 11"},
      // Unterminated text, reported at its opening character.
      {"SELECT 'abc", 30061, "Unterminated string at line 1, column 8"},
      {"SELECT 'it''", 30061, "Unterminated string at line 1, column 8"},
      {"SELECT \"abc", 30061, "Unterminated string at line 1, column 8"},
      {"SELECT [abc", 30061, "Unterminated string at line 1, column 8"},
      {"SELECT `abc", 30061, "Unterminated string at line 1, column 8"},
      {"SELECT `abc\\", 30061, "Unterminated string at line 1, column 8"},
      {"SELECT :\"abc", 30061, "Unterminated string at line 1, column 8"},
      {"a;\n b ( 'x); SELECT 2", 30061, "Unterminated string at line 2, column 6"},
      // An error in a later command stops the whole script.
      {"SELECT 1; SELECT 2; SELECT (", 30059, "Missing symbol ')' at line 1, column 28"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      TZDBLexer lex(c.sql, nullptr, true);
      ADD_FAILURE() << "no error";
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.NativeError(), c.code);
      EXPECT_EQ(e.Message(), std::string(c.message) + " - Native error: " + std::to_string(c.code));
    }
  }
}

TEST(LexerTest, ParametersStayWordsWithNoParams) {
  TZDBLexer lex("a = :x AND b = ? AND c = :\"spaced name\" AND d = :[e f] AND g = :'h'", nullptr,
                true);
  EXPECT_EQ(Tokens(lex),
            (std::vector<std::string>{"W:a", "W:=", "W::x", "R:AND", "W:b", "W:=", "W:?", "R:AND",
                                      "W:c", "W:=", "W::spaced name", "R:AND", "W:d",
                                      "W:=", "W::e f", "R:AND", "W:g", "W:=", "W::h"}));
}

TEST(LexerTest, ParametersWithoutAListAreMissing) {
  const std::vector<ErrorCase> cases = {
      {"SELECT * FROM t WHERE a = :Name", 30358, "Value for parameter 'Name' not found"},
      {"a = :\"spaced name\"", 30358, "Value for parameter 'spaced name' not found"},
      {"a = ?", 30358, "Value for parameter '' not found"},
      {"a = :", 30358, "Value for parameter '' not found"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      TZDBLexer lex(c.sql, nullptr, false);
      ADD_FAILURE() << "no error";
    } catch (const EZDBException& e) {
      EXPECT_EQ(e.NativeError(), c.code);
      EXPECT_EQ(e.Message(), std::string(c.message) + " - Native error: " + std::to_string(c.code));
    }
  }
  // A backquoted name that begins with a colon or "?" is a name, not a parameter.
  TZDBLexer lex("`:x` `?`", nullptr, false);
  EXPECT_EQ(Tokens(lex), (std::vector<std::string>{"W::x", "W:?"}));
}

TEST(LexerTest, CursorOperations) {
  TZDBLexer lex("SELECT a, b; DROP t", nullptr, true);
  EXPECT_EQ(lex.NumCommands(), 2);
  EXPECT_EQ(lex.CurrentCommandNo(), -1);
  TToken t;
  EXPECT_FALSE(lex.GetCurrentToken(t));  // no command selected yet
  EXPECT_EQ(t.TokenType, tktNone);

  ASSERT_TRUE(lex.GetNextCommand());
  EXPECT_EQ(lex.CurrentCommandNo(), 0);
  ASSERT_TRUE(lex.GetCurrentToken(t));
  EXPECT_EQ(Describe(t), "R:SELECT");
  ASSERT_TRUE(lex.LookNextToken(t));
  EXPECT_EQ(Describe(t), "W:a");
  EXPECT_EQ(lex.GetCurrentTokenNo(), 0);  // looking does not move
  ASSERT_TRUE(lex.GetNextToken(t));
  EXPECT_EQ(Describe(t), "W:a");
  EXPECT_EQ(lex.GetCurrentTokenNo(), 1);
  const int32_t saved = lex.GetCurrentTokenNo();
  ASSERT_TRUE(lex.GetNextToken(t));
  ASSERT_TRUE(lex.GetNextToken(t));
  EXPECT_EQ(Describe(t), "W:b");
  // Past the end: GetNextToken still moves; the token is none with an empty text.
  EXPECT_FALSE(lex.GetNextToken(t));
  EXPECT_EQ(t.TokenType, tktNone);
  EXPECT_EQ(t.Text, "");
  EXPECT_EQ(lex.GetCurrentTokenNo(), 4);
  t.Text = "kept";
  EXPECT_FALSE(lex.GetCurrentToken(t));
  EXPECT_EQ(t.TokenType, tktNone);
  EXPECT_EQ(t.Text, "kept");  // only the kind is reset
  // Jump back to the saved position.
  EXPECT_TRUE(lex.SetCurrentTokenNo(saved, t));
  EXPECT_EQ(Describe(t), "W:a");
  EXPECT_FALSE(lex.SetCurrentTokenNo(4));
  EXPECT_FALSE(lex.SetCurrentTokenNo(-3, t));
  EXPECT_EQ(t.TokenType, tktNone);
  EXPECT_FALSE(lex.GetNextToken(t));  // from -3 the next token is still outside

  ASSERT_TRUE(lex.GetNextCommand());
  EXPECT_TRUE(lex.GetCurrentToken(t));
  EXPECT_EQ(Describe(t), "R:DROP");
  EXPECT_FALSE(lex.GetNextCommand());
  EXPECT_FALSE(lex.GetNextCommand());
  EXPECT_FALSE(lex.GetCurrentToken(t));
  EXPECT_TRUE(lex.SetCurrentCommandNo(0));
  EXPECT_TRUE(lex.SetCurrentTokenNo(1, t));  // each command keeps its own position
  EXPECT_EQ(Describe(t), "W:a");
  EXPECT_FALSE(lex.SetCurrentCommandNo(2));
}

TEST(LexerTest, TokensAddedToAnEmptyLexer) {
  TZDBLexer lex("", nullptr, true);
  EXPECT_EQ(lex.NumCommands(), 0);
  EXPECT_FALSE(lex.GetNextCommand());
  TToken select;
  select.TokenType = tktReservedWord;
  select.ReservedWord = rwSELECT;
  select.Text = "SELECT";
  lex.AddToken(select);  // no command yet: one is opened
  TToken star;
  star.TokenType = tktString;
  star.Text = "*";
  lex.AddToken(star);
  lex.AddCommand();
  lex.AddToken(star);
  EXPECT_EQ(Tokens(lex), (std::vector<std::string>{"R:SELECT", "W:*", ";", "W:*"}));
  EXPECT_EQ(lex.CurrentCommandNo(), 1);
}

// Random texts from an alphabet rich in the lexer's special characters: every text either
// tokenizes or raises one of the lexer's own errors, and a tokenized text keeps its invariants.
TEST(LexerTest, RandomTextsKeepInvariants) {
  const std::string alphabet = "aE e1.9+-*/=<>|()[]`'\":?;,\\ \t\r\n!%\xe0";
  std::mt19937 rng(20240611);
  int tokenized = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string sql;
    const size_t len = rng() % 24;
    for (size_t i = 0; i < len; ++i) sql.push_back(alphabet[rng() % alphabet.size()]);
    SCOPED_TRACE(sql);
    for (bool no_params : {true, false}) {
      try {
        TZDBLexer lex(sql, nullptr, no_params);
        ++tokenized;
        std::pair<int32_t, int32_t> last{0, 0};
        for (int32_t c = 0; c < lex.NumCommands(); ++c) {
          const TSQLCommand& command = lex.Command(c);
          ASSERT_GT(command.NumTokens(), 0);
          int depth = 0;
          for (const TToken& t : command.Tokens) {
            ASSERT_NE(t.TokenType, tktNone);
            const std::pair<int32_t, int32_t> at{t.LineNum, t.ColumnNum};
            ASSERT_GE(t.ColumnNum, 1);
            ASSERT_LT(last, at);  // tokens start at increasing positions
            last = at;
            if (t.TokenType == tktLeftParenthesis) ++depth;
            if (t.TokenType == tktRightParenthesis) --depth;
            ASSERT_GE(depth, 0);
            if (t.TokenType == tktInt) {
              ASSERT_EQ(t.Text.find_first_not_of("0123456789"), std::string::npos);
            }
            ASSERT_FALSE(no_params && t.TokenType == tktParameter);
          }
          ASSERT_EQ(depth, 0);
        }
      } catch (const EZDBException& e) {
        const int32_t code = e.NativeError();
        ASSERT_TRUE(code == 30059 || code == 30060 || code == 30061 || code == 30062 ||
                    (code == 30358 && !no_params))
            << e.Message();
      }
    }
  }
  EXPECT_GT(tokenized, 300);  // the alphabet must not make every text an error
}

}  // namespace
}  // namespace veltra
