// TZDBSQLTableRef: the table a data-changing or data-definition statement names, as
// "[MEMORY] [database "."] table [[AS] alias] [PASSWORD 'password']", and
// TZDBSQLTargetTable, the table component a statement opens on it for the duration of its
// execution. A reference that names a database file gets a private database component in the
// query's session (named from `DatabasePrefix` + a GUID: "TEMP_DB" for data changes,
// "ExternalDb" for data definition), freed with the target. Not thread-safe: one statement.
// Raises the table-name and password codes its caller passes in, and 30161 at the end of text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/sql_command.h"

namespace veltra {

class TZDBDatabase;
class TZDBSQLTableCache;
class TZDBTable;

struct TZDBSQLTableRef {
  std::string DatabaseFileName;  // empty: the query's database
  std::string TableName;
  std::string Alias;
  std::string Password;
  bool IntoMemory = false;
  bool HasPassword = false;
};

// Error codes of one statement's table-reference parsing.
struct TZDBSQLTableRefCodes {
  int32_t TableName = 0;  // "Table name expected, but '%s' found at line %d, column %d"
  int32_t Password = 0;   // "Quoted password expected (for PASSWORD ...)"
  int32_t End = 0;        // the text ends where the table name should be
};

// Parses a table reference from the lexer's current token. On return the lexer stands on the
// first token after the reference (or past the end). `AllowAlias` reads [AS] alias.
TZDBSQLTableRef ParseSQLTableRef(TZDBLexer& Lexer, const TZDBSQLTableRefCodes& Codes,
                                 bool AllowAlias);

// Name prefixes of the private database component a table reference that names another
// database file gets (followed by a GUID): for queries and data changes, and for data
// definition, which closes the tables the processor keeps.
inline constexpr const char* kQueryDatabasePrefix = "TEMP_DB";
inline constexpr const char* kDefinitionDatabasePrefix = "ExternalDb";

// True when the token can be a name (a word, quoted or bracketed name, reserved word or
// parameter).
bool IsSQLNameToken(const TToken& Token);

class TZDBSQLTargetTable {
 public:
  TZDBSQLTargetTable() = default;
  ~TZDBSQLTargetTable();
  TZDBSQLTargetTable(const TZDBSQLTargetTable&) = delete;
  TZDBSQLTargetTable& operator=(const TZDBSQLTargetTable&) = delete;

  // Makes the table component (closed) for the reference on the query's session. For data
  // changes ("TEMP_DB") in the query's own database it may be a table its processor kept open
  // from an earlier statement (see TZDBSQLTableCache); data definition ("ExternalDb") closes
  // the tables the processor keeps.
  void Prepare(TZDBSQLQueryContext& Query, const TZDBSQLTableRef& Ref,
               const std::string& DatabasePrefix);
  TZDBTable& Table() const { return *FTable; }
  // Opens the table (a no-op when a kept table is open already). Opening reads the first
  // record under the table's shared lock, waited for as long as any statement lock: a table
  // another session keeps locked raises LockedCode (20223, or 20224 for INSERT ... SELECT)
  // "Table is locked".
  TZDBTable& Open(int32_t LockedCode = 20223);
  // The 0-based field numbers of the named fields of the (open) table; 30218 for a name the
  // table does not have.
  std::vector<int32_t> FieldNumbers(const std::vector<std::string>& Names) const;
  // The database the table lives in (the query's, the private one, or "MEMORY").
  TZDBDatabase* Database() const;
  bool InMemory() const { return FInMemory; }

 private:
  std::unique_ptr<TZDBDatabase> FDatabase;  // the private database, when the reference names one
  std::unique_ptr<TZDBTable> FTable;
  TZDBDatabase* LQueryDatabase = nullptr;
  bool FInMemory = false;
  // The processor's cache the table goes back to at the end (null: freed).
  TZDBSQLTableCache* LCache = nullptr;
};

}  // namespace veltra
