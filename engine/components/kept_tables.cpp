#include "engine/components/kept_tables.h"

#include <list>
#include <mutex>
#include <set>
#include <utility>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/local/local_cursor.h"
#include "engine/tables/database_open_settings.h"
#include "platform/text/collation.h"
#include "platform/text/exception.h"

namespace veltra {

namespace {

void CloseQuietly(TZDBTable& Table) {
  try {
    Table.Close();
  } catch (const Exception&) {
    // A table that cannot close cleanly is freed all the same.
  }
}

bool SameName(const std::string& A, const std::string& B) {
  // The same spelling (a statement run again) needs no collation.
  return A == B || SameText(A, B);
}

using TTableList = std::list<std::unique_ptr<TZDBTable>>;

// One thread's kept objects, the most recently kept last. Its own thread takes and keeps them;
// closing a database takes those on that database from every thread's list (the database's
// session is the closing thread's then), hence the lock. Objects are moved out of a list before
// they are closed, outside every lock: closing one may come back here.
struct TKeptList {
  std::mutex Lock;
  TTableList Tables;

  TKeptList();
  ~TKeptList();
};

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

// Every thread's list (a list registers while its thread lives).
std::set<TKeptList*>& Registry() {
  static auto* lists = new std::set<TKeptList*>();
  return *lists;
}

TKeptList::TKeptList() {
  std::lock_guard<std::mutex> registry(RegistryLock());
  Registry().insert(this);
}

TKeptList::~TKeptList() {
  {
    std::lock_guard<std::mutex> registry(RegistryLock());
    Registry().erase(this);
  }
  TTableList closing;
  {
    std::lock_guard<std::mutex> lock(Lock);
    closing = std::move(Tables);
  }
  for (auto& t : closing) CloseQuietly(*t);
}

TKeptList& Kept() {
  thread_local TKeptList list;
  return list;
}

template <class Pred>
void TakeOut(TKeptList& List, const Pred& Matches, TTableList& Out) {
  std::lock_guard<std::mutex> lock(List.Lock);
  for (auto it = List.Tables.begin(); it != List.Tables.end();) {
    auto next = std::next(it);
    if (Matches(**it)) Out.splice(Out.end(), List.Tables, it);
    it = next;
  }
}

template <class Pred>
void CloseWhere(const Pred& Matches) {
  TTableList closing;
  TakeOut(Kept(), Matches, closing);
  for (auto& t : closing) CloseQuietly(*t);
}

void ReleaseIdle(const std::string& TableName, const TZDBLocalSession* Session) {
  TZDBKeptTables::ReleaseTable(TableName, Session);
}

}  // namespace

bool TZDBKeptTables::Keepable(const TZDBTable& Table) {
  if (!Table.Active() || Table.State() != dsBrowse || Table.InMemory()) return false;
  // Only a table in its plain stored order without a filter: the next statement reading it
  // must not inherit another statement's view of it.
  if (!Table.IndexName().empty() || !Table.IndexFieldNames().empty() || Table.Filtered())
    return false;
  const TZDBDatabase* db = Table.Database();
  if (db == nullptr || !db->Connected() || db->Temporary() || !db->KeepConnection() ||
      db->MultiUser())
    return false;
  return !SameName(Table.DatabaseName(), kMemoryDatabaseName);
}

std::unique_ptr<TZDBTable> TZDBKeptTables::Take(const std::string& Session,
                                                const std::string& Database,
                                                const std::string& Table, bool ReadOnly) {
  TKeptList& list = Kept();
  std::unique_ptr<TZDBTable> found;
  {
    std::lock_guard<std::mutex> lock(list.Lock);
    // The most recently kept first: a statement run again finds its tables at the end.
    for (auto it = list.Tables.rbegin(); it != list.Tables.rend(); ++it) {
      TZDBTable& t = **it;
      if (t.ReadOnly() != ReadOnly || !SameName(t.TableName(), Table) ||
          !SameName(t.DatabaseName(), Database) || !SameName(t.SessionName(), Session))
        continue;
      found = std::move(*it);
      list.Tables.erase(std::next(it).base());
      break;
    }
  }
  if (!found) return nullptr;
  // One closed meanwhile is of no use.
  if (!Keepable(*found)) {
    CloseQuietly(*found);
    return nullptr;
  }
  found->Database()->AddDataSet(found.get());
  return found;
}

void TZDBKeptTables::Keep(std::unique_ptr<TZDBTable> Table) {
  if (!Table) return;
  if (!Keepable(*Table)) {
    CloseQuietly(*Table);
    return;
  }
  // Needed from the first kept object on: an operation that needs a table alone takes this
  // thread's kept objects of it back first.
  TZDBLocalCursor::SetIdleTableRelease(&ReleaseIdle);
  // Idle, it is no dataset of its database's users (the database closes it through
  // ReleaseDatabase); taken out again it is.
  Table->Database()->RemoveDataSet(Table.get());
  TKeptList& list = Kept();
  std::unique_ptr<TZDBTable> oldest;
  {
    std::lock_guard<std::mutex> lock(list.Lock);
    list.Tables.push_back(std::move(Table));
    if (list.Tables.size() > kMaxTables) {
      oldest = std::move(list.Tables.front());
      list.Tables.pop_front();
    }
  }
  if (oldest) CloseQuietly(*oldest);
}

void TZDBKeptTables::ReleaseTable(const std::string& TableName,
                                  const TZDBLocalSession* Session) {
  auto named = [&](const TZDBTable& t) { return SameName(t.TableName(), TableName); };
  auto named_in_session = [&](const TZDBTable& t) {
    return Session != nullptr && t.Handle() != nullptr && t.Handle()->LocalSession() == Session &&
           named(t);
  };
  TKeptList& own = Kept();
  TTableList closing;
  TakeOut(own, named, closing);
  if (Session != nullptr) {
    std::lock_guard<std::mutex> registry(RegistryLock());
    for (TKeptList* list : Registry())
      if (list != &own) TakeOut(*list, named_in_session, closing);
  }
  for (auto& t : closing) CloseQuietly(*t);
}

void TZDBKeptTables::ReleaseDatabase(const TZDBDatabase* Database) {
  auto on_database = [&](const TZDBTable& t) { return t.Database() == Database; };
  TTableList closing;
  {
    std::lock_guard<std::mutex> registry(RegistryLock());
    for (TKeptList* list : Registry()) TakeOut(*list, on_database, closing);
  }
  for (auto& t : closing) CloseQuietly(*t);
}

void TZDBKeptTables::ReleaseAll() {
  CloseWhere([](const TZDBTable&) { return true; });
}

size_t TZDBKeptTables::Count() {
  TKeptList& list = Kept();
  std::lock_guard<std::mutex> lock(list.Lock);
  return list.Tables.size();
}

}  // namespace veltra
