/*
 * Checks a database table by table. CheckDatabase lists the tables, and CheckTable opens each
 * through a read-only cursor, finds the engine's table object, and compares the stored record
 * count with a natural-order walk, each non-temporary index's B-tree leaf count and an index-order
 * walk. Each failure becomes a problem line instead of ending the run, so one broken table or
 * index does not hide the rest. CheckDatabase prints these lines and returns their total.
 */
#include "tools/veltra/integrity_check.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/disk/disk_record_manager.h"
#include "engine/disk/disk_table_data.h"
#include "engine/index/record_index.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_session.h"
#include "engine/tables/base_record_manager.h"
#include "engine/tables/database_data.h"
#include "engine/tables/index_def.h"
#include "engine/tables/index_manager.h"
#include "engine/tables/table_data.h"
#include "platform/text/code_page.h"
#include "platform/text/collation.h"

namespace veltra::shell {

namespace {

std::string ErrorText(const std::exception& e) { return AnsiToUtf8(e.what()); }

int64_t CountRecords(TZDBLocalCursor& Cursor) {
  int64_t n = 0;
  // Counts by walking the cursor from First; an empty table gives 0.
  for (bool ok = Cursor.First(); ok; ok = Cursor.Next()) ++n;
  return n;
}

TZDBTableData* FindTableData(TZDBDatabaseData& Data, const std::string& Name) {
  for (const auto& t : Data.TableDataList())
    if (SameText(t->TableName(), Name)) return t.get();
  return nullptr;
}

// Checks one table; problems are appended to Problems. Answers the summary of a sound table.
std::string CheckTable(TZDBLocalSession* Session, const std::string& Name,
                       std::vector<std::string>& Problems) {
  TZDBLocalCursor cursor(Session);
  cursor.FTableName = Name;
  cursor.FReadOnly = true;
  try {
    cursor.OpenTableByFieldDefs();
  } catch (const std::exception& e) {
    Problems.push_back("cannot be opened: " + ErrorText(e));
    // An empty summary is never printed, because a table with problems reports only its problem
    // lines.
    return "";
  }
  TZDBDatabaseData* data = cursor.DatabaseData();
  // The database data's lock is held for the whole check of this table: the lookup, the record
  // walks and every index check.
  std::lock_guard<std::recursive_mutex> lock(data->CSect());
  TZDBTableData* table = FindTableData(*data, Name);
  if (table == nullptr) {
    Problems.push_back("its table object is missing after opening");
    return "";
  }
  const int32_t session = cursor.SessionID();
  // The stored count is the reference every later count is compared with; 100 stored and 99 walked
  // gives "99 records read, 100 stored".
  const int64_t stored = table->RecordManager()->RecordCount();
  if (auto* disk = dynamic_cast<TZDBDiskTableData*>(table)) {
    try {
      disk->DiskRecordManager()->ValidateRecordPageIndex(session);
    } catch (const std::exception& e) {
      Problems.push_back("record page index: " + ErrorText(e));
    }
  }
  try {
    const int64_t walked = CountRecords(cursor);
    if (walked != stored)
      Problems.push_back(std::to_string(walked) + " records read, " + std::to_string(stored) +
                         " stored");
  } catch (const std::exception& e) {
    Problems.push_back("reading the records: " + ErrorText(e));
  }
  int indexes = 0;
  TZDBBaseIndexManager* manager = table->IndexManager();
  std::vector<std::pair<std::string, int32_t>> defs;
  for (int32_t i = 0; i < manager->IndexDefs().Count(); ++i) {
    const TZDBIndexDef* def = manager->IndexDefs().GetIndexDef(i);
    // Only non-temporary indexes are checked and counted; their names and IDs are gathered before
    // any index is opened.
    if (!def->Temporary()) defs.emplace_back(def->Name(), def->ObjectID());
  }
  for (const auto& [index_name, id] : defs) {
    ++indexes;
    const std::string label = "index " + AnsiToUtf8(index_name) + ": ";
    try {
      auto* btree = dynamic_cast<TZDBBTreeRecordIndex*>(manager->OpenIndex(id));
      // An index that is not a B-tree skips the leaf-entry count but still gets the index-order
      // walk.
      if (btree != nullptr) {
        const int64_t entries = btree->Tree()->CheckIntegrity(session).LeafEntryCount;
        if (entries != stored)
          Problems.push_back(label + std::to_string(entries) + " entries for " +
                             std::to_string(stored) + " records");
      }
      // Switching the cursor to this index makes the walk follow index order, so a mismatch is
      // reported for this index.
      cursor.SetIndexName(index_name);
      const int64_t walked = CountRecords(cursor);
      if (walked != stored)
        Problems.push_back(label + std::to_string(walked) + " records in index order, " +
                           std::to_string(stored) + " stored");
    } catch (const std::exception& e) {
      Problems.push_back(label + ErrorText(e));
    }
  }
  // For 1 record and 2 indexes this gives "1 record, 2 indexes".
  return std::to_string(stored) + (stored == 1 ? " record, " : " records, ") +
         std::to_string(indexes) + (indexes == 1 ? " index" : " indexes");
}

}  // namespace

int CheckDatabase(TZDBDatabase& Database, std::ostream& Out) {
  std::vector<std::string> tables;
  Database.GetTablesList(tables);
  int problems = 0;
  for (const std::string& name : tables) {
    std::vector<std::string> found;
    const std::string summary = CheckTable(Database.Handle(), name, found);
    // A table with no problems gets one line ending in ok; otherwise it gets one line per problem
    // and no summary.
    if (found.empty()) {
      Out << AnsiToUtf8(name) << ": " << summary << ": ok\n";
      continue;
    }
    for (const std::string& p : found) Out << AnsiToUtf8(name) << ": " << p << '\n';
    problems += static_cast<int>(found.size());
  }
  const size_t n = tables.size();
  Out << n << (n == 1 ? " table" : " tables") << " checked: ";
  if (problems == 0)
    Out << "ok\n";
  else
    Out << problems << (problems == 1 ? " problem" : " problems") << " found\n";
  // The total counts problem lines, not tables, so one table can add several.
  return problems;
}

}  // namespace veltra::shell
