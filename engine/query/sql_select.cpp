/*
 * Parses a SELECT statement from the lexer's token stream into TZDBSQLSelect's fields, in one pass
 * started by the constructor. Parse reads the clauses in a fixed order: DISTINCT or ALL, TOP, the
 * select list, INTO, FROM, WHERE, GROUP BY, HAVING and ORDER BY. Each step leaves Token on the
 * first token it does not consume, and the next step tests that token. Table references are built
 * as trees: ParseTableReference reads a primary (a table, a derived table or a parenthesised
 * reference), then ParseJoins folds each join into it through MakeJoin. Errors throw EZDBException
 * with a native code and the offending token's line and column.
 */
#include "engine/query/sql_select.h"

#include <utility>
#include <vector>

#include "engine/core/zdb_exception.h"
#include "engine/query/query_parse_depth.h"
#include "engine/query/sql_union.h"
#include "engine/sql/expr_node_aggregated.h"
#include "engine/sql/expr_node_value.h"
#include "engine/sql/expression_parser.h"
#include "platform/text/collation.h"
#include "platform/text/format.h"
#include "platform/text/number_text.h"

namespace veltra {

namespace {

// The token kinds accepted where a field name or alias is expected.
constexpr TTokenTypes kNameKinds{tktString, tktQuotedString, tktBracketedString};
constexpr const char* kFieldExprExpected =
    "Field name expected, but expression '%s...' found at line %d, column %d";
constexpr const char* kUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";
constexpr const char* kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* kTableNameExpected =
    "Table name expected, but '%s' found at line %d, column %d";

// Operator texts arrive as string tokens, so every name check has to reject them by text. ";" is
// included so a statement end is never taken as a name.
bool IsOperatorText(const std::string& s) {
  return s == "+" || s == "-" || s == "*" || s == "/" || s == "=" || s == "<" || s == ">" ||
         s == "<=" || s == ">=" || s == "<>" || s == "|" || s == "||" || s == ";";
}

// A plain name token (not an operator, not a reserved word).
bool IsNameToken(const TToken& T) {
  // A reserved-word token counts as a name only when it carries no reserved meaning (rwNone).
  return (T.TokenType == tktString && !T.Text.empty() && !IsOperatorText(T.Text)) ||
         T.TokenType == tktBracketedString || T.TokenType == tktQuotedString ||
         (T.TokenType == tktReservedWord && T.ReservedWord == rwNone);
}

// Stricter than IsNameToken: only unquoted words and bracketed names. An alias written without AS
// can therefore never be a quoted string or any reserved-word token.
bool IsPlainWordToken(const TToken& T) {
  return (T.TokenType == tktString && !T.Text.empty() && !IsOperatorText(T.Text)) ||
         T.TokenType == tktBracketedString;
}

// An aggregate whose argument holds another aggregate.
const TZDBExprNode* FindNestedAggregate(const TZDBExprNode* Node) {
  if (Node == nullptr) return nullptr;
  // The aggregate node itself is returned, not the inner one. Only its direct children are asked
  // IsAggregated, and an aggregate with no such child ends the search in that branch.
  if (dynamic_cast<const TZDBExprNodeAggregated*>(Node) != nullptr) {
    for (const auto& c : Node->Children)
      if (c->IsAggregated()) return Node;
    return nullptr;
  }
  // A non-aggregate node searches its children in order, and the first match found is returned.
  for (const auto& c : Node->Children)
    if (const TZDBExprNode* n = FindNestedAggregate(c.get())) return n;
  return nullptr;
}

}  // namespace

// Reads name, name, ... from the current token and stops at the first token after a name that is
// not a comma, leaving that token current. For "(a, b)" entered after "(", it returns {a, b} with
// ")" current. An unusable first name gives 10408 and a later one 10407.
std::vector<std::string> ParseSQLNameList(TZDBLexer& Lexer) {
  std::vector<std::string> names;
  TToken t;
  for (bool first = true;; first = false) {
    Lexer.GetCurrentToken(t);
    if (t.TokenType == tktNone || !kNameKinds.Contains(t.TokenType) || IsOperatorText(t.Text))
      throw EZDBException(first ? 10408 : 10407, kFieldExprExpected,
                          {t.Text, t.LineNum, t.ColumnNum});
    names.push_back(t.Text);
    // Advances, then rereads the token, because every check in the loop works on the current
    // token.
    Lexer.GetNextToken(t);
    Lexer.GetCurrentToken(t);
    if (t.TokenType != tktComma) break;
    Lexer.GetNextToken(t);
    Lexer.GetCurrentToken(t);
    // After a comma, a token of a non-name kind fails here with 10406. An operator text of a name
    // kind passes this check and is caught by the loop's first test with 10407.
    if (t.TokenType == tktNone || !kNameKinds.Contains(t.TokenType))
      throw EZDBException(10406, kUnexpectedToken, {t.Text, t.LineNum, t.ColumnNum});
  }
  return names;
}

TZDBTableReference::TZDBTableReference() = default;
TZDBTableReference::~TZDBTableReference() = default;

// Turns this node into a join in place: its own contents, including an earlier join, move into a
// new left child, and RightNode becomes the right child. A JOIN B JOIN C thus nests left-deep as
// ((A JOIN B) JOIN C), while the caller's pointer to the root stays valid.
void TZDBTableReference::MakeJoin(std::unique_ptr<TZDBTableReference> RightNode, TZDBJoinType JType,
                                  std::unique_ptr<TZDBExpression> OnCondition,
                                  std::vector<std::string> Fields, bool IsNatural) {
  auto left = std::make_unique<TZDBTableReference>();
  left->TableType = TableType;
  left->DatabaseName = std::move(DatabaseName);
  left->TableName = std::move(TableName);
  left->Pseudonym = std::move(Pseudonym);
  left->Password = std::move(Password);
  left->InMemory = InMemory;
  left->NaturalJoin = NaturalJoin;
  left->JoinType = JoinType;
  left->LeftTable = std::move(LeftTable);
  left->RightTable = std::move(RightTable);
  left->UsingFields = std::move(UsingFields);
  left->SearchCondition = std::move(SearchCondition);
  left->SubQuery = std::move(SubQuery);
  // The moved-from strings are cleared explicitly, since a moved-from std::string is only left
  // valid but unspecified.
  DatabaseName.clear();
  TableName.clear();
  Pseudonym.clear();
  Password.clear();
  InMemory = false;
  TableType = attJoinedTable;
  JoinType = JType;
  NaturalJoin = IsNatural;
  LeftTable = std::move(left);
  RightTable = std::move(RightNode);
  UsingFields = std::move(Fields);
  SearchCondition = std::move(OnCondition);
}

// Parsing runs inside the constructor, so a syntax error throws from construction and no
// half-parsed object is left.
TZDBSQLSelect::TZDBSQLSelect(TZDBLexer& Lexer, TZDBSQLQueryContext& Query)
    : TZDBSQLCursorCommand(Lexer, Query) {
  Parse();
}

TZDBSQLSelect::~TZDBSQLSelect() = default;

void TZDBSQLSelect::Parse() {
  // The depth guard is held for the whole parse. ParseTableReference and a cross or natural join's
  // right side take their own guard too, since each of them can recurse.
  TZDBQueryParseDepthGuard guard(Token);
  if (Token.TokenType == tktNone) throw EZDBException(30155, "Blank SQL command");
  if (!IsCurrentWord(rwSELECT))
    RaiseAtToken(30156, "SQL token expected, but '%s' found at line %d, column %d");
  NextToken();
  // At most one of DISTINCT or ALL is taken; ALL is consumed with no effect.
  if (Token.TokenType == tktReservedWord) {
    if (IsCurrentWord(rwDISTINCT)) {
      Distinct = true;
      NextToken();
    } else if (IsCurrentWord(rwALL)) {
      NextToken();
    }
  }
  if (IsCurrentWord(rwTOP)) ParseTop();
  ParseSelectList();
  if (IsCurrentWord(rwINTO)) ParseInto();
  ParseFrom();
  if (IsCurrentWord(rwWHERE)) {
    NextToken();
    SearchCondition = ParseCondition();
  }
  if (IsCurrentWord(rwGROUP)) ParseGroupBy();
  if (IsCurrentWord(rwHAVING)) {
    NextToken();
    HavingCondition = ParseCondition();
  }
  if (IsCurrentWord(rwORDER)) ParseOrderBy();
}

void TZDBSQLSelect::ParseTop() {
  // Accepts an integer literal, or a non-null parameter of an integer type, within 0..INT32_MAX;
  // anything else raises the given code. TOP 10, 5 sets TopRowCount 10 and FirstRowNo 5.
  auto read_int = [this](int32_t code) {
    const char* msg = "Integer expected, but '%s' found at line %d, column %d";
    int64_t v = 0;
    if (Token.TokenType == tktInt) {
      // A literal too large for int64 fails TryStrToInt64 and raises the same code as a negative
      // value.
      if (!TryStrToInt64(Token.Text, v) || v < 0 || v > INT32_MAX) RaiseAtToken(code, msg);
    } else if (Token.TokenType == tktParameter && Token.ParamValue && !Token.ParamValue->IsNull() &&
               IsBaseIntegerType(Token.ParamValue->DataType())) {
      v = Token.ParamValue->AsInt64();
      if (v < 0 || v > INT32_MAX) RaiseAtToken(code, msg);
    } else {
      RaiseAtToken(code, msg);
    }
    NextToken();
    return static_cast<int32_t>(v);
  };
  NextToken();
  TopRowCount = read_int(30158);
  if (Token.TokenType == tktComma) {
    NextToken();
    FirstRowNo = read_int(30159);
  }
}

void TZDBSQLSelect::ParseSelectList() {
  // Only a lone * sets AllFields; table.* goes through ParseSelectItem as a field expression whose
  // field name is "*".
  if (Token.TokenType == tktString && Token.Text == "*") {
    AllFields = true;
    NextToken();
    return;
  }
  ParseSelectItem(true);
  while (Token.TokenType == tktComma) {
    NextToken();
    ParseSelectItem(false);
  }
}

void TZDBSQLSelect::ParseSelectItem(bool First) {
  // A select item cannot start at the end of text, FROM, INTO, a comma or ")". At the end
  // ExpectCurrent raises its own error; otherwise the code is 30164 while the list is still empty
  // and 30163 after a comma.
  if (Token.TokenType == tktNone || IsCurrentWord(rwFROM) || IsCurrentWord(rwINTO) ||
      Token.TokenType == tktComma || Token.TokenType == tktRightParenthesis) {
    if (Token.TokenType == tktNone) ExpectCurrent(TTokenTypes{tktString}, 0, "");
    if (First) RaiseAtToken(30164, "Field list expected, but '%s' found at line %d, column %d");
    RaiseAtToken(30163, "Field name expected, but '%s' found at line %d, column %d");
  }
  TZDBSelectListItem item;
  item.Line = Token.LineNum;
  item.Column = Token.ColumnNum;
  const TToken start = Token;
  auto expr = std::make_unique<TZDBExpression>();
  expr->FInMemory = LQuery->InMemory;
  {
    // The expression parser reads from the shared lexer and advances it, so Token is stale until
    // CurrentToken resyncs it.
    TZDBExprParser parser(*LLex, false, false);
    std::unique_ptr<TZDBExprNode> root = parser.ParseValueExpression();
    if (!root) RaiseAtToken(30160, "Expression expected, but '%s' found at line %d, column %d");
    if (FindNestedAggregate(root.get()) != nullptr)
      throw EZDBException(30530, "Nested aggregate functions are not allowed at line %d, column %d",
                          {start.LineNum, start.ColumnNum});
    expr->SetRoot(std::move(root));
  }
  CurrentToken();
  // After AS the alias must be a name kind that is not operator text. Without AS, any such token
  // is taken as the alias, while reserved words like FROM, not being name kinds, end the item.
  if (IsCurrentWord(rwAS)) {
    NextToken();
    if (Token.TokenType == tktNone || !kNameKinds.Contains(Token.TokenType) ||
        IsOperatorText(Token.Text))
      RaiseAtToken(30162, "Field pseudonym expected, but '%s' found at line %d, column %d");
    item.Pseudonym = Token.Text;
    NextToken();
  } else if (Token.TokenType != tktNone && kNameKinds.Contains(Token.TokenType) &&
             !IsOperatorText(Token.Text)) {
    item.Pseudonym = Token.Text;
    NextToken();
  }
  // A plain field reference stays a field item unless the same table and field was already listed.
  // Duplicates fall through and become expression items.
  if (expr->IsField()) {
    expr->GetFieldInfo(item.TableName, item.FieldName);
    if (item.FieldName == "*") {
      item.AllFields = true;
    } else {
      for (const TZDBSelectListItem& earlier : SelectList) {
        // Only earlier plain field items count; an expression or table.* never makes a later field
        // a duplicate.
        if (earlier.IsExpression || earlier.AllFields) continue;
        if (!SameText(earlier.TableName, item.TableName) ||
            !SameText(earlier.FieldName, item.FieldName))
          continue;
        item.IsDuplicatedField = true;
        break;
      }
    }
    if (!item.IsDuplicatedField) {
      SelectList.push_back(std::move(item));
      return;
    }
    // A duplicate without an alias gets the first unused name FieldName_n, comparing only items of
    // the same table qualifier. For SELECT a, a, a: the second a becomes a_1, and the third,
    // finding a_1 taken as a pseudonym, becomes a_2.
    if (item.Pseudonym.empty()) {
      for (int n = 1;; ++n) {
        const std::string name = Format("%s_%d", {item.FieldName, n});
        bool used = false;
        for (const TZDBSelectListItem& other : SelectList)
          if (SameText(other.TableName, item.TableName) &&
              (SameText(other.FieldName, name) || SameText(other.Pseudonym, name)))
            used = true;
        if (!used) {
          item.Pseudonym = name;
          break;
        }
      }
    }
  }
  // Every non-field expression ends here, and so does every duplicated field, carrying its value
  // expression.
  item.IsExpression = true;
  item.ValueExpr = std::move(expr);
  SelectList.push_back(std::move(item));
}

// Reads INTO [MEMORY [IMMEDIATE]] [database.]table, checking each step's token kind with code
// 30165. INTO MEMORY d.t sets IntoMemory, IntoDatabase d and IntoTable t.
void TZDBSQLSelect::ParseInto() {
  NextTokenExpect(
      TTokenTypes{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter},
      30165, kTableNameExpected);
  if (IsCurrentWord(rwMEMORY)) {
    IntoMemory = true;
    NextTokenExpect(
        TTokenTypes{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter},
        30165, kTableNameExpected);
    if (IsCurrentWord(rwIMMEDIATE)) {
      IntoImmediate = true;
      NextTokenExpect(TTokenTypes{tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                                  tktParameter},
                      30165, kTableNameExpected);
    }
  }
  std::string name = NameFromToken(Token);
  NextToken();
  // With a dot, the name read first becomes the database, and a bad second part raises 30166.
  if (Token.TokenType == tktDot) {
    NextTokenExpect(TTokenTypes{tktString, tktQuotedString, tktBracketedString, tktParameter},
                    30166, kTableNameExpected);
    IntoDatabase = name;
    name = NameFromToken(Token);
    NextToken();
  }
  IntoTable = name;
}

namespace {

// The names by which the FROM list's tables are known (the alias, else the table's name),
// with whether each is an alias, joined tables entered one by one.
void CollectExposedNames(const TZDBTableReference& Ref,
                         std::vector<std::pair<std::string, bool>>& Names) {
  // A join node adds no name of its own. A derived table without an alias adds nothing.
  if (Ref.TableType == attJoinedTable) {
    if (Ref.LeftTable) CollectExposedNames(*Ref.LeftTable, Names);
    if (Ref.RightTable) CollectExposedNames(*Ref.RightTable, Names);
    return;
  }
  if (!Ref.Pseudonym.empty())
    Names.emplace_back(Ref.Pseudonym, true);
  else if (Ref.TableType == attTable)
    Names.emplace_back(Ref.TableName, false);
}

}  // namespace

void TZDBSQLSelect::ParseFrom() {
  // Without FROM, the end of text is reported by ExpectCurrent; any other token raises 30184.
  if (!IsCurrentWord(rwFROM)) {
    if (Token.TokenType == tktNone) ExpectCurrent(TTokenTypes{tktString}, 0, "");
    RaiseExpected(30184, kTokenExpected, "FROM");
  }
  NextTokenExpect(TTokenTypes{tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                              tktParameter, tktLeftParenthesis},
                  30180, kTableNameExpected);
  // A bad table name raises 30183 for the first FROM item and 30182 for later ones.
  FromTables.push_back(ParseTableReference(30183));
  while (Token.TokenType == tktComma) {
    NextTokenExpect(TTokenTypes{tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                                tktParameter, tktLeftParenthesis},
                    30181, kTableNameExpected);
    FromTables.push_back(ParseTableReference(30182));
  }
  // An alias names one table of the FROM list: two tables under one alias would leave every
  // reference through it to the first, and the other joined as a cross product.
  std::vector<std::pair<std::string, bool>> names;
  for (const auto& ref : FromTables) CollectExposedNames(*ref, names);
  // Each pair is compared only when at least one name is an alias. FROM T, T is allowed, while
  // FROM T, X T raises 30571 because the alias T matches the table name T.
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if ((names[i].second || names[j].second) && SameText(names[i].first, names[j].first))
        throw EZDBException(30571, "Duplicate table alias '%s' in the FROM clause",
                            {names[i].first});
}

std::unique_ptr<TZDBTableReference> TZDBSQLSelect::ParseTableReference(int32_t CodeBad) {
  TZDBQueryParseDepthGuard guard(Token);
  std::unique_ptr<TZDBTableReference> ref = ParseTablePrimary(CodeBad);
  ParseJoins(*ref);
  return ref;
}

std::unique_ptr<TZDBTableReference> TZDBSQLSelect::ParseTablePrimary(int32_t CodeBad) {
  auto ref = std::make_unique<TZDBTableReference>();
  // "(" starts either a derived table, when the next token is SELECT, or a parenthesised table
  // reference.
  if (Token.TokenType == tktLeftParenthesis) {
    TToken next;
    LLex->LookNextToken(next);
    // LookNextToken peeks without consuming, so the union parser still sees the "(" itself.
    if (IsReservedWord(next, rwSELECT)) {
      // A derived table: the query expression reads its own parentheses.
      ref->TableType = attSubQuery;
      ref->SubQuery = std::make_unique<TZDBSQLUnion>(*LLex, *LQuery, true);
      // Resyncs Token after the sub-parser has consumed tokens from the shared lexer.
      CurrentToken();
    } else {
      NextToken();
      if (Token.TokenType == tktNone || Token.TokenType == tktRightParenthesis)
        RaiseAtToken(30179, "Field name expected, but '%s' found at line %d, column %d");
      std::unique_ptr<TZDBTableReference> inner = ParseTableReference(30179);
      if (Token.TokenType != tktRightParenthesis)
        RaiseAtToken(30179, "Field name expected, but '%s' found at line %d, column %d");
      NextToken();
      // The inner reference replaces the empty node, so an alias or PASSWORD after ")" applies to
      // it; for a parenthesised join, that is the join node.
      ref = std::move(inner);
    }
  } else if (IsCurrentWord(rwSELECT)) {
    ref->TableType = attSubQuery;
    ref->SubQuery = std::make_unique<TZDBSQLUnion>(*LLex, *LQuery);
    CurrentToken();
  } else {
    // A plain table takes the query's in-memory default, and the MEMORY keyword forces it on.
    ref->InMemory = LQuery->InMemory;
    if (IsCurrentWord(rwMEMORY)) {
      ref->InMemory = true;
      NextToken();
    }
    if (Token.TokenType == tktNone || !(IsNameToken(Token) || Token.TokenType == tktParameter))
      RaiseAtToken(CodeBad, kTableNameExpected);
    ref->TableName = NameFromToken(Token);
    NextToken();
    if (Token.TokenType == tktDot) {
      NextToken();
      if (Token.TokenType == tktNone || !(IsNameToken(Token) || Token.TokenType == tktParameter ||
                                          Token.TokenType == tktReservedWord))
        RaiseAtToken(CodeBad, kTableNameExpected);
      // In a two-part name such as d.t, the first part becomes the database. Only the part after
      // the dot may also be a reserved word.
      ref->DatabaseName = ref->TableName;
      ref->TableName = NameFromToken(Token);
      NextToken();
    }
  }
  // Alias.
  if (IsCurrentWord(rwAS)) {
    // After AS a quoted string is also accepted. Without AS, only an unquoted word, a bracketed
    // name or a parameter is taken, so a following JOIN, WHERE or ON, being reserved-word tokens,
    // is never read as an alias.
    NextToken();
    if (!(Token.TokenType == tktString || Token.TokenType == tktQuotedString ||
          Token.TokenType == tktBracketedString || Token.TokenType == tktParameter) ||
        IsOperatorText(Token.Text))
      RaiseAtToken(30177, "Field pseudonym expected, but '%s' found at line %d, column %d");
    ref->Pseudonym = NameFromToken(Token);
    NextToken();
  } else if ((IsPlainWordToken(Token) || Token.TokenType == tktParameter)) {
    ref->Pseudonym = NameFromToken(Token);
    NextToken();
  }
  // PASSWORD must be followed by a quoted string or a parameter, else 30178.
  if (IsCurrentWord(rwPASSWORD)) {
    NextToken();
    if (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter)
      RaiseAtToken(30178,
                   "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at "
                   "line %d, column %d");
    ref->Password = NameFromToken(Token);
    NextToken();
  }
  return ref;
}

void TZDBSQLSelect::ParseJoins(TZDBTableReference& Ref) {
  constexpr TTokenTypes kWord{tktReservedWord};
  // Loops while the current token is a reserved word. A reserved word that starts no join, such as
  // WHERE, returns without being consumed.
  while (Token.TokenType == tktReservedWord) {
    bool any = false, natural = false;
    TZDBJoinType type = ajtInner;
    if (IsCurrentWord(rwCROSS)) {
      NextTokenExpect(kWord, 30168, kUnexpectedToken);
      any = true;
      type = ajtCross;
    } else {
      if (IsCurrentWord(rwNATURAL)) {
        NextTokenExpect(kWord, 30169, kUnexpectedToken);
        any = natural = true;
      }
      if (IsCurrentWord(rwINNER)) {
        NextTokenExpect(kWord, 30170, kUnexpectedToken);
        any = true;
      } else if (IsCurrentWord(rwLEFT)) {
        NextTokenExpect(kWord, 30171, kUnexpectedToken);
        any = true;
        type = ajtLeftOuter;
      } else if (IsCurrentWord(rwRIGHT)) {
        NextTokenExpect(kWord, 30172, kUnexpectedToken);
        any = true;
        type = ajtRightOuter;
      } else if (IsCurrentWord(rwFULL)) {
        NextTokenExpect(kWord, 30173, kUnexpectedToken);
        any = true;
        type = ajtFullOuter;
      }
      // OUTER is accepted only after NATURAL or a join type word.
      if (any && IsCurrentWord(rwOUTER)) NextTokenExpect(kWord, 30174, kUnexpectedToken);
    }
    // If JOIN does not follow, a join word already read raises 30175; otherwise that reserved word
    // simply ends the join list.
    if (!IsCurrentWord(rwJOIN)) {
      if (any) RaiseExpected(30175, kTokenExpected, "JOIN");
      return;
    }
    NextTokenExpect(TTokenTypes{tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                                tktParameter, tktLeftParenthesis},
                    30176, kTableNameExpected);
    // The right side of a join that an ON or USING may follow reads its own joins first
    // (A JOIN B JOIN C ON c2 ON c1 nests B JOIN C); a cross or natural join has nothing that
    // could close such a nesting, so its right side is one table and later joins apply to the
    // joined result (A CROSS JOIN B JOIN C ON ... joins C with A and B).
    std::unique_ptr<TZDBTableReference> right;
    if (type == ajtCross || natural) {
      // The guard is taken here because ParseTablePrimary, unlike ParseTableReference, takes none
      // itself.
      TZDBQueryParseDepthGuard depth(Token);
      right = ParseTablePrimary(30176);
    } else {
      right = ParseTableReference(30176);
    }
    std::unique_ptr<TZDBExpression> on;
    std::vector<std::string> fields;
    // A join that is neither cross nor natural but has no ON or USING is folded in with no
    // condition and no fields.
    if (type != ajtCross && !natural) {
      if (IsCurrentWord(rwON)) {
        NextToken();
        on = ParseCondition();
      } else if (IsCurrentWord(rwUSING)) {
        NextToken();
        if (Token.TokenType != tktLeftParenthesis) RaiseExpected(30167, kTokenExpected, "(");
        NextToken();
        fields = ParseSQLNameList(*LLex);
        // The name list reads the lexer directly, so Token is resynced before the ")" check.
        CurrentToken();
        if (Token.TokenType != tktRightParenthesis) RaiseExpected(30167, kTokenExpected, ")");
        NextToken();
      }
    }
    // The join is folded into Ref, so the next iteration joins onto the result so far.
    Ref.MakeJoin(std::move(right), type, std::move(on), std::move(fields), natural);
  }
}

// Parses a boolean condition from the shared lexer, rejects nested aggregates at the condition's
// start position, and resyncs Token.
std::unique_ptr<TZDBExpression> TZDBSQLSelect::ParseCondition() {
  auto expr = std::make_unique<TZDBExpression>();
  expr->FInMemory = LQuery->InMemory;
  const TToken start = Token;
  expr->ParseForBooleanExpression(*LLex);
  if (FindNestedAggregate(expr->Root()) != nullptr)
    throw EZDBException(30530, "Nested aggregate functions are not allowed at line %d, column %d",
                        {start.LineNum, start.ColumnNum});
  CurrentToken();
  return expr;
}

// Each GROUP BY item must be a plain field reference. An expression gives 10409, and an item that
// cannot be parsed gives 10412 first and 10411 later. After a comma, only a word, reserved word or
// bracketed name may follow, else 10410.
void TZDBSQLSelect::ParseGroupBy() {
  NextToken();
  if (!IsCurrentWord(rwBY)) {
    if (Token.TokenType == tktNone) ExpectCurrent(TTokenTypes{tktString}, 0, "");
    RaiseExpected(30185, kTokenExpected, "BY");
  }
  NextToken();
  HasGroupBy = true;
  for (bool first = true;; first = false) {
    TZDBExprParser parser(*LLex, false, false);
    const TToken start = Token;
    std::unique_ptr<TZDBExprNode> node = parser.ParseValueExpression();
    if (!node)
      throw EZDBException(first ? 10412 : 10411, kFieldExprExpected,
                          {start.Text, start.LineNum, start.ColumnNum});
    // Only the field's table qualifier and name are kept; the parsed node is dropped at the end of
    // the iteration.
    auto* field = dynamic_cast<TZDBExprNodeField*>(node.get());
    if (field == nullptr)
      throw EZDBException(10409, kFieldExprExpected, {start.Text, start.LineNum, start.ColumnNum});
    TZDBSelectListItem item;
    item.TableName = field->TableName();
    item.FieldName = field->FieldName();
    item.Line = start.LineNum;
    item.Column = start.ColumnNum;
    GroupByFields.Append(std::move(item));
    CurrentToken();
    if (Token.TokenType != tktComma) break;
    NextToken();
    if (Token.TokenType != tktString && Token.TokenType != tktReservedWord &&
        Token.TokenType != tktBracketedString)
      RaiseAtToken(10410, kUnexpectedToken);
  }
}

}  // namespace veltra
