/*
 * Parses the table reference of data-changing and data-definition statements and prepares the
 * table component such a statement works on. ParseSQLTableRef walks the lexer token by token to
 * fill a TZDBSQLTableRef. TZDBSQLTargetTable::Prepare turns that reference into a closed table
 * component: in a private database when another file is named, or, for data changes, reused from
 * the processor's table cache or the thread's kept tables. Open remaps the lock error. The
 * destructor hands the table to the cache whenever Prepare recorded one.
 */
#include "engine/query/sql_table_ref.h"

#include "engine/components/database.h"
#include "engine/components/kept_tables.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/core/variant.h"
#include "engine/core/zdb_exception.h"
#include "engine/query/sql_table_cache.h"
#include "platform/os/env.h"
#include "platform/os/guid.h"
#include "platform/text/collation.h"
#include "engine/tables/memory_database.h"

namespace veltra {

namespace {

constexpr const char* kTableNameExpected =
    "Table name expected, but '%s' found at line %d, column %d";
constexpr const char* kPasswordExpected =
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, "
    "column %d";
constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";

// A parameter token stands for the text of its value, so a table or alias name can be passed as a
// parameter; any other token gives its own text.
std::string TokenName(const TToken& T) {
  if (T.TokenType == tktParameter && T.ParamValue) return T.ParamValue->AsAnsiString();
  return T.Text;
}

}  // namespace

bool IsSQLNameToken(const TToken& Token) {
  switch (Token.TokenType) {
    case tktString:
    case tktQuotedString:
    case tktBracketedString:
    case tktReservedWord:
    case tktParameter:
      return true;
    default:
      return false;
  }
}

TZDBSQLTableRef ParseSQLTableRef(TZDBLexer& Lexer, const TZDBSQLTableRefCodes& Codes,
                                 bool AllowAlias) {
  TZDBSQLTableRef ref;
  TToken t;
  TToken last;
  // When the text runs out, this raises Codes.End at the last accepted token. Otherwise it checks
  // the current token, either as a name that is not the word PASSWORD or, for a password, as a
  // quoted string or parameter. An accepted token becomes `last`.
  auto require = [&](int32_t Code, const char* Message, bool NameOnly) {
    if (!Lexer.GetCurrentToken(t)) {
      throw EZDBException(Codes.End, kUnexpectedEnd, {last.LineNum, last.ColumnNum});
    }
    // Refusing PASSWORD as a name keeps "PASSWORD 'x'" from being read as a table or alias name.
    const bool ok = NameOnly ? IsSQLNameToken(t) && !IsReservedWord(t, rwPASSWORD)
                             : t.TokenType == tktQuotedString || t.TokenType == tktParameter;
    if (!ok) throw EZDBException(Code, Message, {t.Text, t.LineNum, t.ColumnNum});
    last = t;
  };
  // `last` starts as the current token, so an end-of-text error at the very first name still has a
  // position to report.
  Lexer.GetCurrentToken(last);
  if (Lexer.GetCurrentToken(t) && IsReservedWord(t, rwMEMORY)) {
    ref.IntoMemory = true;
    last = t;
    Lexer.GetNextToken(t);
  }
  require(Codes.TableName, kTableNameExpected, true);
  ref.TableName = TokenName(t);
  TToken next;
  // LookNextToken peeks without moving. For "db.t", "db" moves to DatabaseFileName and "t" becomes
  // TableName.
  if (Lexer.LookNextToken(next) && next.TokenType == tktDot) {
    Lexer.GetNextToken(t);  // the dot
    last = t;
    Lexer.GetNextToken(t);
    require(Codes.TableName, kTableNameExpected, true);
    ref.DatabaseFileName = ref.TableName;
    ref.TableName = TokenName(t);
  }
  // Steps past the table name; the lexer now stands on a possible alias or PASSWORD.
  Lexer.GetNextToken(t);
  if (AllowAlias && Lexer.GetCurrentToken(t)) {
    if (IsReservedWord(t, rwAS)) {
      last = t;
      Lexer.GetNextToken(t);
      require(Codes.TableName, kTableNameExpected, true);
      ref.Alias = TokenName(t);
      Lexer.GetNextToken(t);
    } else if (t.TokenType == tktString || t.TokenType == tktBracketedString) {
      ref.Alias = t.Text;
      Lexer.GetNextToken(t);
    }
  }
  // PASSWORD may follow with or without an alias. HasPassword tells an empty password apart from
  // none given.
  if (Lexer.GetCurrentToken(t) && IsReservedWord(t, rwPASSWORD)) {
    last = t;
    Lexer.GetNextToken(t);
    require(Codes.Password, kPasswordExpected, false);
    ref.Password = TokenName(t);
    ref.HasPassword = true;
    Lexer.GetNextToken(t);
  }
  return ref;
}

TZDBSQLTargetTable::~TZDBSQLTargetTable() {
  // A table from a cache-eligible Prepare goes back to the processor's cache even when it was made
  // fresh, so the next statement can take it open.
  if (LCache != nullptr && FTable) LCache->Keep(std::move(FTable));
  // The table lets go of the private database before it goes.
  FTable.reset();
  FDatabase.reset();
}

TZDBTable& TZDBSQLTargetTable::Open(int32_t LockedCode) {
  try {
    FTable->Open();
  } catch (const EZDBException& e) {
    // Native error 10026 from opening becomes the caller's lock code; every other error passes
    // through unchanged.
    if (e.NativeError() == 10026) throw EZDBException(LockedCode, "Table is locked");
    throw;
  }
  return *FTable;
}

std::vector<int32_t> TZDBSQLTargetTable::FieldNumbers(const std::vector<std::string>& Names) const {
  std::vector<int32_t> field_nos;
  for (const std::string& name : Names) {
    TField* f = FTable->FindField(name);
    if (f == nullptr) throw EZDBException(30218, "Field '%s' not found", {name});
    // FieldNo is 1-based, so the third field of the table yields 2.
    field_nos.push_back(f->FieldNo() - 1);
  }
  return field_nos;
}

void TZDBSQLTargetTable::Prepare(TZDBSQLQueryContext& Query, const TZDBSQLTableRef& Ref,
                                 const std::string& DatabasePrefix) {
  if (Query.Database == nullptr) throw EZDBException(10061, "Nil pointer occured");
  LQueryDatabase = Query.Database;
  TZDBSession* session = Query.Database->Session();
  FInMemory = Ref.IntoMemory || Query.InMemory;
  const std::string* database_name = &Query.Database->DatabaseName();
  // A MEMORY reference ignores a named database file. Otherwise the file gets its own database
  // component, named with the prefix and a new GUID so that each target has a distinct name. It
  // copies the query database's multi-user and temp-file settings.
  if (!Ref.DatabaseFileName.empty() && !FInMemory) {
    FDatabase = std::make_unique<TZDBDatabase>(session);
    FDatabase->SetDatabaseName(DatabasePrefix + GUIDToString(Env::Default()->NewGuid()));
    FDatabase->SetDatabaseFileName(Ref.DatabaseFileName);
    FDatabase->SetMultiUser(Query.Database->MultiUser());
    FDatabase->SetDisableTempFiles(Query.Database->DisableTempFiles());
    FDatabase->SetPassword(Ref.Password);
    FDatabase->SetSilentMode(true);
    FDatabase->Open();
    database_name = &FDatabase->DatabaseName();
  }
  static const std::string kMemory = kMemoryDatabaseName;
  const std::string& name = FInMemory ? kMemory : *database_name;
  TZDBSQLTableCache* cache = TZDBSQLTableCache::For(&Query);
  // Only the data-change prefix counts as a data change. Any other prefix empties the processor's
  // cache, closing its tables, before the statement goes on.
  const bool data_change = DatabasePrefix == kQueryDatabasePrefix;
  if (cache != nullptr && !data_change) cache->Clear();
  // Reuse applies only to tables in the query's own or the memory database. The cache is tried
  // first, then, outside memory, the thread's kept tables, looked up by session, database and
  // table name.
  if (cache != nullptr && data_change && !FDatabase) {
    FTable = cache->Take(name, Ref.TableName);
    LCache = cache;
    if (!FTable && !FInMemory)
      FTable = TZDBKeptTables::Take(session != nullptr ? session->SessionName() : std::string(),
                                    name, Ref.TableName, false);
    // A reused table keeps the names and state it already has.
    if (FTable) return;
  }
  // A fresh component is set up closed; Open opens it later.
  FTable = std::make_unique<TZDBTable>();
  if (session != nullptr) FTable->SetSessionName(session->SessionName());
  FTable->SetDatabaseName(name);
  FTable->SetTableName(Ref.TableName);
}

TZDBDatabase* TZDBSQLTargetTable::Database() const {
  // The table's own database wins once it reports one, then the private database, then the
  // query's.
  if (FTable && FTable->Database() != nullptr) return FTable->Database();
  if (FDatabase) return FDatabase.get();
  return LQueryDatabase;
}

}  // namespace veltra
