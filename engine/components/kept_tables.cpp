#include "engine/components/kept_tables.h"

#include <list>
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

// This thread's kept objects, the most recently kept last. Objects are moved out of the list
// before they are closed: closing one may come back here (a database closing its datasets).
struct TKeptList {
  std::list<std::unique_ptr<TZDBTable>> Tables;

  ~TKeptList() {
    std::list<std::unique_ptr<TZDBTable>> closing = std::move(Tables);
    for (auto& t : closing) CloseQuietly(*t);
  }
};

TKeptList& Kept() {
  thread_local TKeptList list;
  return list;
}

template <class Pred>
void CloseWhere(const Pred& Matches) {
  std::list<std::unique_ptr<TZDBTable>>& tables = Kept().Tables;
  std::list<std::unique_ptr<TZDBTable>> closing;
  for (auto it = tables.begin(); it != tables.end();) {
    auto next = std::next(it);
    if (Matches(**it)) closing.splice(closing.end(), tables, it);
    it = next;
  }
  for (auto& t : closing) CloseQuietly(*t);
}

void ReleaseIdle(const std::string& TableName) { TZDBKeptTables::ReleaseTable(TableName); }

}  // namespace

bool TZDBKeptTables::Keepable(const TZDBTable& Table) {
  if (!Table.Active() || Table.State() != dsBrowse || Table.InMemory()) return false;
  const TZDBDatabase* db = Table.Database();
  if (db == nullptr || !db->Connected() || db->Temporary() || !db->KeepConnection() ||
      db->MultiUser())
    return false;
  return !SameName(Table.DatabaseName(), kMemoryDatabaseName);
}

std::unique_ptr<TZDBTable> TZDBKeptTables::Take(const std::string& Session,
                                                const std::string& Database,
                                                const std::string& Table, bool ReadOnly) {
  std::list<std::unique_ptr<TZDBTable>>& tables = Kept().Tables;
  // The most recently kept first: a statement run again finds its tables at the end.
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    TZDBTable& t = **it;
    if (t.ReadOnly() != ReadOnly || !SameName(t.TableName(), Table) ||
        !SameName(t.DatabaseName(), Database) || !SameName(t.SessionName(), Session))
      continue;
    std::unique_ptr<TZDBTable> found = std::move(*it);
    tables.erase(std::next(it).base());
    // One closed meanwhile is of no use.
    if (Keepable(*found)) {
      found->Database()->AddDataSet(found.get());
      return found;
    }
    CloseQuietly(*found);
    return nullptr;
  }
  return nullptr;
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
  std::list<std::unique_ptr<TZDBTable>>& tables = Kept().Tables;
  tables.push_back(std::move(Table));
  if (tables.size() > kMaxTables) {
    std::unique_ptr<TZDBTable> oldest = std::move(tables.front());
    tables.pop_front();
    CloseQuietly(*oldest);
  }
}

void TZDBKeptTables::ReleaseTable(const std::string& TableName) {
  CloseWhere([&](const TZDBTable& t) { return SameName(t.TableName(), TableName); });
}

void TZDBKeptTables::ReleaseDatabase(const TZDBDatabase* Database) {
  CloseWhere([&](const TZDBTable& t) { return t.Database() == Database; });
}

void TZDBKeptTables::ReleaseAll() {
  CloseWhere([](const TZDBTable&) { return true; });
}

size_t TZDBKeptTables::Count() { return Kept().Tables.size(); }

}  // namespace veltra
