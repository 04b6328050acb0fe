// TZDBKeptTables: stored tables that statements have finished with, kept open for the next
// statement that reads the same table, so that a query run again and again (a prepared lookup,
// a join of many small tables) does not rebuild its table objects each time. The objects are
// this thread's (a session is used by one thread at a time): each thread keeps at most
// kMaxTables of them, the least recently kept going first.
//
// A kept object is a table component open read-only or not, in browse state, in stored order
// without a dataset filter, on a database component that stays connected (KeepConnection, not a
// session's temporary one), in single-user mode and not in memory. In multi-user mode an open
// table holds a shared table lock that another process's exclusive open (its ALTER, DROP, pack)
// would wait for, so nothing is kept there.
//
// Whatever needs a table to itself takes kept objects back first: every exclusive open, delete,
// empty, rename or creation of a table by a cursor closes the kept objects of that table name
// of its thread and of its session (installed into the local cursor on the first Keep), and
// closing a database component closes its kept objects. An object another thread keeps in
// another session still holds its table against such an operation. While kept, an object is not among its database's
// datasets (DataSetCount); an object taken out is the caller's again and is.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace veltra {

class TZDBDatabase;
class TZDBLocalSession;
class TZDBTable;

class TZDBKeptTables {
 public:
  static constexpr size_t kMaxTables = 64;

  // The kept table named Table of the database named Database in the session named Session,
  // open read-only or not as ReadOnly says, taken out of this thread's keeping; null when none
  // is kept.
  static std::unique_ptr<TZDBTable> Take(const std::string& Session, const std::string& Database,
                                         const std::string& Table, bool ReadOnly);
  // Keeps Table when it may be kept (see above); closes and frees it otherwise. The least
  // recently kept object is closed when the thread already keeps kMaxTables.
  static void Keep(std::unique_ptr<TZDBTable> Table);
  // Whether Table could be kept now.
  static bool Keepable(const TZDBTable& Table);
  // Closes this thread's kept objects of the table named TableName (in any database), and
  // with Session those other threads keep in that session (the caller is using it then).
  static void ReleaseTable(const std::string& TableName,
                           const TZDBLocalSession* Session = nullptr);
  // Closes the kept objects on Database, of every thread (the thread closing a database is
  // the one using its session then).
  static void ReleaseDatabase(const TZDBDatabase* Database);
  // Closes all of this thread's kept objects.
  static void ReleaseAll();
  // How many objects this thread keeps.
  static size_t Count();
};

}  // namespace veltra
