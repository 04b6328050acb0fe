// TZDBBaseIndexManager: the indexes of one table: their definitions (stored and per-session
// temporary ones), the open index objects, and the upkeep every record change needs in every
// index. Temporary indexes take their pages from the temporary page manager and are rebuilt
// lazily when the table changed behind them. Owned by its table data, which also owns the
// definitions through it; the page managers are not owned. Every call is made under the
// database lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/tables/index.h"
#include "engine/tables/index_def.h"
#include "engine/tables/navigation_info.h"

namespace veltra {

class TZDBTableData;
class TZDBBaseCursor;
class TZDBPageManager;
class TZDBStream;

// Prefix of the names of temporary indexes.
inline constexpr std::string_view kTemporaryIndexPrefix = "TEMPORARY_INDEX_";

class TZDBBaseIndexManager {
 public:
  TZDBBaseIndexManager(TZDBTableData* aTableData, TZDBPageManager* PageManager,
                       TZDBPageManager* TempPageManager);
  TZDBBaseIndexManager(const TZDBBaseIndexManager&) = delete;
  TZDBBaseIndexManager& operator=(const TZDBBaseIndexManager&) = delete;
  // Closes every open index.
  virtual ~TZDBBaseIndexManager();

  TZDBTableData* TableData() const { return FTableData; }
  TZDBIndexDefs& IndexDefs() { return *FIndexDefs; }
  const TZDBIndexDefs& IndexDefs() const { return *FIndexDefs; }
  TZDBPageManager* PageManager() const { return FPageManager; }
  void SetPageManager(TZDBPageManager* PageManager) { FPageManager = PageManager; }
  TZDBPageManager* TemporaryPageManager() const { return FTemporaryPageManager; }
  // The temporary page manager for a temporary index (when there is one), else the table's.
  TZDBPageManager* GetPageManager(const TZDBIndexDef& IndexDef) const;

  // The index list in its stream form (stored indexes only).
  void LoadMetadata(TZDBStream& Stream);
  void SaveMetadata(TZDBStream& Stream) const;

  int32_t FindIndex(const std::vector<std::string>& FieldNamesList,
                    const std::vector<std::string>& AscDescList,
                    const std::vector<std::string>& CaseSensitivityList, int32_t SessionID) const;
  bool IsIndexExists(const std::vector<std::string>& FieldNamesList,
                     const std::vector<std::string>& AscDescList,
                     const std::vector<std::string>& CaseSensitivityList, int32_t SessionID) const {
    return FindIndex(FieldNamesList, AscDescList, CaseSensitivityList, SessionID) != -1;
  }

  // A temporary B-tree index over the columns for the cursor's session, named
  // "TEMPORARY_INDEX_" and a new GUID, built from every record. Answers its identifier.
  int32_t CreateTemporaryIndex(TZDBBaseCursor* Cursor,
                               const std::vector<std::string>& FieldNamesList,
                               const std::vector<std::string>& AscDescList,
                               const std::vector<std::string>& CaseSensitivityList);
  // An index that serves the columns for the cursor's session, or a new temporary one
  // (IsCreated true).
  int32_t FindOrCreateIndex(TZDBBaseCursor* Cursor, const std::vector<std::string>& FieldNamesList,
                            const std::vector<std::string>& AscDescList,
                            const std::vector<std::string>& CaseSensitivityList, bool& IsCreated);
  // Gives the definition a new identifier, lists a copy, builds the tree (filled from every
  // record when there is a cursor) and keeps the built definition (with its root page). A
  // failed build removes the definition again. Answers the identifier.
  int32_t CreateIndex(TZDBBaseCursor* Cursor, TZDBIndexDef& IndexDef);
  void CreateIndexDefs(const TZDBIndexDefs& aIndexDefs);
  // Builds the tree of every listed index.
  void CreateIndexesByIndexDefs(TZDBBaseCursor* Cursor);

  // The open index object, opening it on first use (20018 "Index not found" for an unknown
  // identifier).
  TZDBIndex* OpenIndex(int32_t IndexID) {
    // A walk asks for the same index at every step.
    if (FLastOpened != nullptr && FLastOpened->IndexDef().ObjectID() == IndexID) return FLastOpened;
    return OpenIndexBySearch(IndexID);
  }
  TZDBIndex* FindOpenIndex(int32_t IndexID) const;
  void CloseIndex(int32_t IndexID);

  void DropIndex(int32_t SessionID, int32_t IndexID);
  void EmptyIndex(int32_t SessionID, int32_t IndexID);
  void EmptyAllIndexes(int32_t SessionID);

  // Navigation in index order (NavigationInfo.IndexID): from the first or last position, or
  // from the request's record; when that record is gone, from the closest key.
  void GetRecordBuffer(int32_t SessionID, TZDBNavigationInfo& NavigationInfo,
                       TZDBIndexPositionCache* IndexPositionCache, int32_t TableState);

  // Keep every index (stored and temporary) in step with a record change of the cursor.
  void InsertRecord(TZDBBaseCursor* Cursor);
  void DeleteRecord(TZDBBaseCursor* Cursor);
  void UpdateRecord(TZDBBaseCursor* Cursor, bool BeforeNewRecordIsStored);

  // Rebuilds every temporary index whose table state is not the table's.
  void SynchronizeTemporaryIndexes(TZDBBaseCursor* Cursor, bool& IsChanged);

  // Renames the index columns that name FieldName (ignoring case).
  void RenameField(const std::string& FieldName, const std::string& NewFieldName);

 private:
  int32_t CurrentTableState() const;
  TZDBIndex* OpenIndexBySearch(int32_t IndexID);
  std::string NewTemporaryIndexName() const;

  TZDBTableData* FTableData;
  std::unique_ptr<TZDBIndexDefs> FIndexDefs;
  std::vector<std::unique_ptr<TZDBIndex>> FOpenIndexList;
  // The index FindOpenIndex found last (one of FOpenIndexList; forgotten when any leaves it).
  mutable TZDBIndex* FLastOpened = nullptr;
  TZDBPageManager* FPageManager;
  TZDBPageManager* FTemporaryPageManager;
  bool FSynchronizingTemporaryIndexes = false;
};

}  // namespace veltra
