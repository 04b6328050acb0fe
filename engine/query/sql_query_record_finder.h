// TZDBSQLQueryRecordFinder: the records of a data-changing statement's target that a query
// selects, for DELETE and UPDATE forms that need more than one table, grouping or ordering.
// It reads the statement's table reference and what follows it (joins, more tables, WHERE,
// GROUP BY, HAVING, ORDER BY) as the query SELECT * FROM <those tokens>: the first table of
// the FROM list is the target, and a record of it is selected when it takes part in a row of
// the query (for a grouped query: when it falls into a group the query keeps). Records are
// identified through a column the target's table read adds (kAORecordIdColumn), never by
// their position in a copy. Owns the generated queries and their lexers.
// Native codes: the SELECT block's parse errors; 30225 a token the query does not take;
// TableCode when the first FROM item is not a plain table.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/query/sql_command.h"
#include "engine/storage/page_header.h"

namespace veltra {

class TZDBSQLSelect;

class TZDBSQLQueryRecordFinder {
 public:
  // Tokens: from the table reference to the end of the statement; Position: the token whose
  // position the generated tokens take.
  TZDBSQLQueryRecordFinder(const std::vector<TToken>& Tokens, const TToken& Position,
                           TZDBSQLQueryContext& Query, int32_t TableCode);
  ~TZDBSQLQueryRecordFinder();
  TZDBSQLQueryRecordFinder(const TZDBSQLQueryRecordFinder&) = delete;
  TZDBSQLQueryRecordFinder& operator=(const TZDBSQLQueryRecordFinder&) = delete;

  // The identifiers of the selected records, each once, in record order. May run again.
  std::vector<TZDBPageItemID> Find(TZDBSQLQueryContext& Query);

 private:
  // The target's record identity (and the group fields) of every row of the query before
  // grouping, and, for a grouped query, the groups it keeps.
  std::unique_ptr<TZDBLexer> FRowLex, FGroupLex;
  std::unique_ptr<TZDBSQLSelect> FRowSelect, FGroupSelect;
  int32_t FGroupFieldCount = 0;
};

}  // namespace veltra
