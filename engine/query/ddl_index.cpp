/*
 * Parses and runs CREATE [UNIQUE] INDEX and DROP INDEX on one table. Each constructor reads the
 * whole statement and stores the target in Ref plus the index description, raising a native code
 * at the first token that does not fit. Each ExecSQL opens the target table through
 * TZDBSQLTargetTable. It then either adds the index, passing its field lists joined with ';', or
 * deletes the index by name.
 */
#include "engine/query/ddl_index.h"

#include "engine/components/table.h"
#include "engine/core/zdb_exception.h"
#include "platform/data/index_defs.h"

namespace veltra {

namespace {
constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* kEndExpected =
    "End of SQL command expected, but '%s' found at line %d, column %d";
const TTokenTypes kNameKinds{tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                             tktParameter};
}  // namespace

TZDBDDLCreateIndex::TZDBDDLCreateIndex(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBDDLTableManipulation(Lexer, Query) {
  if (Token.TokenType == tktNone) throw EZDBException(30266, "Blank SQL command");
  if (IsCurrentWord(rwUNIQUE)) {
    Index.Unique = true;
    // After UNIQUE a reserved word must follow, and the next check demands that it be INDEX.
    NextTokenExpect({tktReservedWord}, 30268,
                    "'INDEX' keyword expected, but '%s' found at line %d, column %d");
  }
  if (!IsCurrentWord(rwINDEX))
    RaiseAtToken(30268, "'INDEX' keyword expected, but '%s' found at line %d, column %d");
  NextTokenExpect(kNameKinds, 30269, "index name expected, but '%s' found at line %d, column %d");
  Index.IndexName = NameFromToken(Token);
  NextTokenExpect({tktReservedWord}, 30270,
                  "'ON' keyword expected, but '%s' found at line %d, column %d");
  if (!IsCurrentWord(rwON))
    RaiseAtToken(30271, "'ON' keyword expected, but '%s' found at line %d, column %d");
  NextTokenExpect(kNameKinds, 30240, "Table name expected, but '%s' found at line %d, column %d");
  // ParseTableRef leaves the token after the table reference, and that token must be the '(' of
  // the field list.
  ParseTableRef(30240, 30275, 30277);
  ExpectCurrent({tktLeftParenthesis}, 30273,
                "'(' symbol expected, but '%s' found at line %d, column %d");
  for (;;) {
    // Each item begins one token after '(' or ','; running out of text inside the list raises
    // 30277.
    NextTokenOrEnd(30277);
    if (IsCurrentWord(rwPASSWORD)) {
      NextTokenExpect({tktQuotedString, tktParameter}, 30275,
                      "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at "
                      "line %d, column %d");
      Ref.Password = NameFromToken(Token);
      Ref.HasPassword = true;
    } else {
      // A PASSWORD item fills Ref and adds no field, so it may stand anywhere among the fields.
      if (!kNameKinds.Contains(Token.TokenType))
        RaiseAtToken(30274, "Field name expected, but '%s' found at line %d, column %d");
      TSQLIndexField f;
      f.FieldName = NameFromToken(Token);
      for (;;) {
        TToken t;
        // The next token is only peeked at, so a token that is no modifier stays in place for the
        // ',' or ')' check. Later modifiers win: "a DESC ASC" is ascending.
        if (!LLex->LookNextToken(t)) break;
        if (IsReservedWord(t, rwDESC))
          f.Descending = true;
        else if (IsReservedWord(t, rwASC))
          f.Descending = false;
        else if (IsReservedWord(t, rwNOCASE))
          f.CaseInsensitive = true;
        else if (IsReservedWord(t, rwCASE))
          f.CaseInsensitive = false;
        else
          break;
        // Consumes the modifier that was just peeked at.
        NextToken();
      }
      Index.IndexFields.push_back(f);
    }
    NextTokenOrEnd(30277);
    if (Token.TokenType == tktRightParenthesis) break;
    if (Token.TokenType != tktComma)
      RaiseAtToken(30276, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
  }
  // A list that held only a PASSWORD item, such as "(PASSWORD 'x')", names no field and is
  // refused.
  if (Index.IndexFields.empty())
    RaiseAtToken(30274, "Field name expected, but '%s' found at line %d, column %d");
  // The closing ')' must be the last token of the statement.
  if (NextToken()) RaiseAtToken(30225, kEndExpected);
}

TZDBExecResult TZDBDDLCreateIndex::ExecSQL(TZDBSQLQueryContext& Query, bool) {
  RowsAffected = 0;
  TZDBSQLTargetTable target;
  target.Prepare(Query, Ref, kDefinitionDatabasePrefix);
  // Fields a DESC and b NOCASE give "a;b" as the fields, "a" as the descending list and "b" as the
  // case-insensitive list.
  target.Table().AddIndex(Index.IndexName, Index.Fields(';'), Index.Unique ? ixUnique : 0,
                          Index.DescFields(';'), Index.CaseInsFields(';'));
  return {};
}

TZDBDDLDropIndex::TZDBDDLDropIndex(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBDDLTableManipulation(Lexer, Query) {
  if (Token.TokenType == tktNone) throw EZDBException(30266, "Blank SQL command");
  // Moves from INDEX to the first part of the dotted name; an empty rest raises 30278.
  NextTokenOrEnd(30278);
  std::vector<std::string> names;
  TToken last;
  for (;;) {
    // PASSWORD cannot be part of the name, so "DROP INDEX PASSWORD" fails here.
    if (!kNameKinds.Contains(Token.TokenType) || IsCurrentWord(rwPASSWORD))
      RaiseAtToken(30498, "Table name expected, but '%s' found at line %d, column %d");
    names.push_back(NameFromToken(Token));
    last = Token;
    // The chain ends at the end of the text or at the first token that is not a dot; that token is
    // left for the PASSWORD check.
    if (!NextToken() || Token.TokenType != tktDot) break;
    NextTokenOrEnd(30281);
  }
  // A single name has no table and four or more parts are too many; the error points at the last
  // name read.
  if (names.size() < 2 || names.size() > 3)
    throw EZDBException(30498, "Table name expected, but '%s' found at line %d, column %d",
                        {last.Text, last.LineNum, last.ColumnNum});
  // "db.t.ix" gives database db, table t and index ix; "t.ix" gives table t and index ix.
  IndexName = names.back();
  Ref.TableName = names[names.size() - 2];
  if (names.size() == 3) Ref.DatabaseFileName = names[0];
  if (IsCurrentWord(rwPASSWORD)) {
    NextTokenExpect({tktQuotedString, tktParameter}, 30282,
                    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at "
                    "line %d, column %d");
    Ref.Password = NameFromToken(Token);
    Ref.HasPassword = true;
    NextToken();
  }
  // Any token left after the name or the password fails the statement.
  if (CurrentToken()) RaiseAtToken(30225, kEndExpected);
}

TZDBExecResult TZDBDDLDropIndex::ExecSQL(TZDBSQLQueryContext& Query, bool) {
  RowsAffected = 0;
  TZDBSQLTargetTable target;
  target.Prepare(Query, Ref, kDefinitionDatabasePrefix);
  target.Table().DeleteIndex(IndexName);
  return {};
}

}  // namespace veltra
