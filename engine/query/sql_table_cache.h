// TZDBSQLTableCache: the tables a processor's statements keep open between statements and
// scripts (the targets of data-changing statements, the tables a SELECT reads), so that a
// statement run again and again (an INSERT with parameters once per row, a prepared query
// reopened for each lookup) does not load its table afresh each time. One cache belongs to one
// processor and is found through the processor's query context; statements run without a
// processor have none. Data-definition statements empty it first (they need their tables to
// themselves), and so does the processor's end. Between runs of a prepared query its tables
// go over to the thread's kept tables (Release), which an operation needing one of them alone
// takes back. The table components are owned here. Used by
// the processor's thread; the registry of caches has its own lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace veltra {

struct TZDBSQLQueryContext;
class TZDBTable;

class TZDBSQLTableCache {
 public:
  explicit TZDBSQLTableCache(const TZDBSQLQueryContext* Query);
  ~TZDBSQLTableCache();
  TZDBSQLTableCache(const TZDBSQLTableCache&) = delete;
  TZDBSQLTableCache& operator=(const TZDBSQLTableCache&) = delete;

  // The cache of the processor that runs statements for Query; null when there is none.
  static TZDBSQLTableCache* For(const TZDBSQLQueryContext* Query);

  // Takes the open table named Table of the database named Database, opened read-only or not
  // as ReadOnly says, out of the cache; null when it holds none (or the one it held was closed
  // meanwhile). A SELECT's tables are read-only, a data-changing statement's target is not.
  std::unique_ptr<TZDBTable> Take(const std::string& Database, const std::string& Table,
                                  bool ReadOnly = false);
  // Keeps an open table in browse state; any other table is closed and freed.
  void Keep(std::unique_ptr<TZDBTable> Table);
  // Closes and frees every table.
  void Clear();
  // Hands every table over to the thread's kept tables (TZDBKeptTables), which keep those they
  // may (a closed prepared query's tables, ready for its next run) and close the others.
  void Release();

 private:
  const TZDBSQLQueryContext* LQuery;
  std::vector<std::unique_ptr<TZDBTable>> FTables;
};

}  // namespace veltra
