#include "engine/query/sql_query_record_finder.h"

#include <algorithm>
#include <initializer_list>
#include <set>

#include "engine/core/variant.h"
#include "engine/core/zdb_exception.h"
#include "engine/query/ao_rows.h"
#include "engine/query/ao_table.h"
#include "engine/query/sql_row_finder.h"
#include "engine/query/sql_select.h"

namespace veltra {

namespace {

constexpr const char* kEndExpected =
    "End of SQL command expected, but '%s' found at line %d, column %d";

// The tokens of a short piece of SQL written here (no parameters).
std::vector<TToken> TokensOf(const char* Text) {
  TZDBLexer lex(Text, nullptr, true);
  return lex.NumCommands() > 0 ? lex.Command(0).Tokens : std::vector<TToken>{};
}

// A lexer holding one command made of the given token runs, positioned on its first token.
std::unique_ptr<TZDBLexer> CommandOf(std::initializer_list<const std::vector<TToken>*> Parts) {
  auto lex = std::make_unique<TZDBLexer>("", nullptr, true);
  lex->AddCommand();
  for (const std::vector<TToken>* part : Parts)
    for (const TToken& t : *part) lex->AddToken(t);
  lex->SetCurrentCommandNo(0);
  lex->SetCurrentTokenNo(0);
  return lex;
}

bool IsWord(const TToken& T, TReservedWord Word) {
  return T.TokenType == tktReservedWord && T.ReservedWord == Word;
}

// The leftmost plain table of a FROM item (the target of the statement).
TZDBTableReference* LeftmostTable(TZDBTableReference* Ref) {
  while (Ref != nullptr && Ref->TableType == attJoinedTable) Ref = Ref->LeftTable.get();
  return Ref != nullptr && Ref->TableType == attTable ? Ref : nullptr;
}

}  // namespace

TZDBSQLQueryRecordFinder::TZDBSQLQueryRecordFinder(const std::vector<TToken>& Tokens,
                                                   const TToken& Position,
                                                   TZDBSQLQueryContext& Query, int32_t TableCode) {
  const std::vector<TToken>& all = Tokens;
  if (all.empty())
    throw EZDBException(TableCode, "Table name expected, but '%s' found at line %d, column %d",
                        {std::string(), Position.LineNum, Position.ColumnNum});
  // The clauses after the FROM list and WHERE, found outside parentheses: where they begin,
  // and the GROUP BY fields.
  size_t body_end = all.size(), group_at = all.size(), group_end = all.size();
  bool having = false;
  int depth = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const TToken& t = all[i];
    if (t.TokenType == tktLeftParenthesis) ++depth;
    if (t.TokenType == tktRightParenthesis) --depth;
    if (depth != 0) continue;
    const bool group = IsWord(t, rwGROUP) && i + 1 < all.size() && IsWord(all[i + 1], rwBY);
    having = having || IsWord(t, rwHAVING);
    if (group || IsWord(t, rwHAVING) || IsWord(t, rwORDER)) {
      if (body_end == all.size()) body_end = i;
      if (group_at < all.size() && group_end == all.size()) group_end = i;
    }
    if (group && group_at == all.size()) {
      group_at = i + 2;
      ++i;
    }
  }
  const bool grouped = group_at < all.size() || having;
  // Grouped, the rows are read without the grouping and ordering (the groups come from the
  // whole query); otherwise the whole query reads them.
  const std::vector<TToken> body(
      all.begin(), all.begin() + static_cast<std::ptrdiff_t>(grouped ? body_end : all.size()));
  std::vector<TToken> group_fields;
  if (group_at < all.size())
    group_fields.assign(all.begin() + static_cast<std::ptrdiff_t>(group_at),
                        all.begin() + static_cast<std::ptrdiff_t>(group_end));
  const std::vector<TToken> select = TokensOf("SELECT");
  std::vector<TToken> from = TokensOf("FROM");
  from.front().LineNum = Position.LineNum;
  from.front().ColumnNum = Position.ColumnNum;
  TToken id;
  id.TokenType = tktBracketedString;
  id.Text = kAORecordIdColumn;
  id.LineNum = Position.LineNum;
  id.ColumnNum = Position.ColumnNum;
  std::vector<TToken> row_list{id};
  if (!group_fields.empty()) {
    TToken comma = TokensOf(",").front();
    row_list.push_back(comma);
    row_list.insert(row_list.end(), group_fields.begin(), group_fields.end());
  }
  FGroupFieldCount = 0;
  // Parses one generated query; it must take its whole command.
  auto parse = [&](std::unique_ptr<TZDBLexer>& Lex, std::unique_ptr<TZDBSQLSelect>& Select) {
    Select = std::make_unique<TZDBSQLSelect>(*Lex, Query);
    TToken rest;
    if (Lex->GetCurrentToken(rest))
      throw EZDBException(30225, kEndExpected, {rest.Text, rest.LineNum, rest.ColumnNum});
  };
  if (grouped) {
    // The groups the query keeps: their fields (or, without GROUP BY, one row when the
    // whole table passes HAVING).
    const std::vector<TToken> count_all = TokensOf("COUNT(*)");
    FGroupLex =
        CommandOf({&select, group_fields.empty() ? &count_all : &group_fields, &from, &all});
    parse(FGroupLex, FGroupSelect);
    FGroupFieldCount = static_cast<int32_t>(FGroupSelect->GroupByFields.ItemCount());
  }
  FRowLex = CommandOf({&select, &row_list, &from, &body});
  parse(FRowLex, FRowSelect);
  TZDBTableReference* target =
      FRowSelect->FromTables.empty() ? nullptr : LeftmostTable(FRowSelect->FromTables[0].get());
  if (target == nullptr)
    throw EZDBException(TableCode, "Table name expected, but '%s' found at line %d, column %d",
                        {all.front().Text, all.front().LineNum, all.front().ColumnNum});
  target->WithRecordId = true;
}

TZDBSQLQueryRecordFinder::~TZDBSQLQueryRecordFinder() = default;

std::vector<TZDBPageItemID> TZDBSQLQueryRecordFinder::Find(TZDBSQLQueryContext& Query) {
  std::unique_ptr<TZDBAO> rows = FRowSelect->BuildAOTree(Query, false, nullptr);
  rows->Execute();
  std::unique_ptr<TZDBAO> groups;
  std::vector<const TZDBVariant*> kept;
  const int32_t k = FGroupFieldCount;
  auto less = [k](const TZDBVariant* A, const TZDBVariant* B) {
    for (int32_t i = 0; i < k; ++i)
      if (int c = CompareValues(A[i], B[i])) return c < 0;
    return false;
  };
  if (FGroupSelect) {
    groups = FGroupSelect->BuildAOTree(Query, false, nullptr);
    groups->Execute();
    for (const TZDBRowValues& g : groups->FResult.Rows) kept.push_back(g.get());
    std::sort(kept.begin(), kept.end(), less);
  }
  std::set<int64_t> ids;
  for (const TZDBRowValues& r : rows->FResult.Rows) {
    const TZDBVariant* row = r.get();
    // A record missing from an outer join's row takes no part in it.
    if (row[0].IsNull()) continue;
    if (groups && !std::binary_search(kept.begin(), kept.end(), row + 1, less)) continue;
    ids.insert(row[0].AsInt64());
  }
  std::vector<TZDBPageItemID> found;
  found.reserve(ids.size());
  for (int64_t id : ids) found.push_back(SQLRecordIDOf(AORecordIdToBookmark(id)));
  return found;
}

}  // namespace veltra
