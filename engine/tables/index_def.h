// TZDBIndexDef and TZDBIndexDefs: the definition of one index of a table (its columns, with
// direction, case handling and the most bytes of a value kept in keys) and the list of a
// table's indexes. The list also finds an index that can serve a list of columns (FindIndex).
// Temporary indexes (one session's sorting or searching) live in the list but are never stored.
// Plain values without a lock; the owning table serialises their use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tables/meta_object_def.h"

namespace veltra {

class TZDBFieldDefs;

enum TZDBIndexType : uint8_t { itBTree = 0, itAnotherOne = 1 };

// The list values callers pass for directions and case handling.
inline constexpr std::string_view kIndexAsc = "ASC";
inline constexpr std::string_view kIndexDesc = "DESC";
inline constexpr std::string_view kIndexCase = "CASE";
inline constexpr std::string_view kIndexNoCase = "NO_CASE";

struct TZDBIndexColumn {
  std::string FieldName;
  bool Descending = false;
  bool CaseInsensitive = false;
  // Most bytes of the column's value kept in index keys; longer values are truncated there.
  int32_t MaxIndexedSize = 0;
};

class TZDBIndexDef : public TZDBMetaObjectDef {
 public:
  TZDBIndexDef() = default;

  // Takes the fields and every column of an index definition (only the head of another kind).
  void Assign(const TZDBMetaObjectDef& source) override;
  // Head, IndexType, Unique, Primary, column count, RootPageNo, then each column.
  void LoadFromStream(TZDBStream& stream) override;
  void SaveToStream(TZDBStream& stream) const override;

  // One column per name: Descending when the direction is exactly "DESC", CaseInsensitive
  // when the case entry is exactly "NO_CASE", MaxIndexedSize 20. Lists of different lengths
  // raise 10278 (directions) or 10279 (case list).
  void AssignByNames(const std::vector<std::string>& field_names,
                     const std::vector<std::string>& asc_desc_list,
                     const std::vector<std::string>& case_sensitivity_list);

  TZDBIndexType IndexType() const { return FIndexType; }
  void SetIndexType(TZDBIndexType type) { FIndexType = type; }
  int32_t ColumnCount() const { return static_cast<int32_t>(FColumns.size()); }
  // Adds empty columns or frees surplus ones.
  void SetColumnCount(int32_t count);
  TZDBIndexColumn& GetIndexColumn(int32_t index);
  const TZDBIndexColumn& GetIndexColumn(int32_t index) const;
  bool Unique() const { return FUnique; }
  void SetUnique(bool value) { FUnique = value; }
  bool Primary() const { return FPrimary; }
  void SetPrimary(bool value) { FPrimary = value; }
  int32_t RootPageNo() const { return FRootPageNo; }
  void SetRootPageNo(int32_t page_no) { FRootPageNo = page_no; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  int32_t SessionID() const { return FSessionID; }
  void SetSessionID(int32_t id) { FSessionID = id; }
  int32_t TableState() const { return FTableState; }
  void SetTableState(int32_t state) { FTableState = state; }
  bool NeedRebuild() const { return FNeedRebuild; }
  void SetNeedRebuild(bool value) { FNeedRebuild = value; }

 private:
  TZDBIndexType FIndexType = itBTree;
  std::vector<TZDBIndexColumn> FColumns;
  bool FUnique = false;
  bool FPrimary = false;
  int32_t FRootPageNo = -1;
  bool FTemporary = false;
  int32_t FSessionID = -1;
  int32_t FTableState = 0;
  bool FNeedRebuild = false;
};

class TZDBIndexDefs : public TZDBMetaObjectDefs {
 public:
  TZDBMetaObjectDef* InternalAddCreated() override;
  // Count and definitions of the non-temporary indexes only.
  void SaveToStream(TZDBStream& stream) const override;

  virtual TZDBIndexDef* GetIndexDef(int32_t index) const;
  virtual void SetIndexDef(int32_t index, std::unique_ptr<TZDBIndexDef> def);
  TZDBIndexDef* AddCreated();
  TZDBIndexDef* GetIndexDefByName(std::string_view name) const;

  // ObjectID of the first index, in list order, that can serve the requested columns, or -1:
  // it has at least as many columns, is not another session's temporary index, and for each
  // requested column i its column i has the same name (ignoring case), the requested
  // direction ("ASC"/"DESC"), and for "NO_CASE" is case-insensitive, for "CASE" on a string
  // field case-sensitive. A missing list raises 10389/10390/10391; lists of different
  // lengths raise 10276 (directions) or 10277 (case list).
  int32_t FindIndex(const std::vector<std::string>* field_names,
                    const std::vector<std::string>* asc_desc_list,
                    const std::vector<std::string>* case_sensitivity_list, int32_t session_id,
                    const TZDBFieldDefs& field_defs) const;
  bool IsIndexExists(const std::vector<std::string>* field_names,
                     const std::vector<std::string>* asc_desc_list,
                     const std::vector<std::string>* case_sensitivity_list, int32_t session_id,
                     const TZDBFieldDefs& field_defs) const {
    return FindIndex(field_names, asc_desc_list, case_sensitivity_list, session_id, field_defs) !=
           -1;
  }

 protected:
  const char* ClassName() const override { return "TZDBIndexDefs"; }
  bool IsOwnKind(const TZDBMetaObjectDef& def) const override;
  // Head (5 bytes), type, flags, count, root page.
  int64_t MinStoredItemSize() const override { return 5 + 3 + 4 + 4; }
};

}  // namespace veltra
