// Building table definitions in tests: a field or an index added by name, and the definitions
// of ORDERS, the table the stored-table, local-engine and component tests share (autoincrement
// key with a primary index, NAME varchar(30) indexed and not null, PRICE double checked >= 0, a
// compressed BLOB DOC and, when asked, an uncompressed memo NOTE).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/tables/constraint_def.h"
#include "engine/tables/field_def.h"
#include "engine/tables/index_def.h"

namespace veltra::test_support {

inline TZDBFieldDef* AddField(TZDBFieldDefs& defs, const std::string& name,
                              TZDBAdvancedFieldType type, int32_t size = 0) {
  TZDBFieldDef* def = defs.AddCreated();
  def->SetName(name);
  def->SetFieldDefDataType(type, size);
  return def;
}

// Index columns written as "Name", "Name DESC", "Name NO_CASE", "Name/20" (MaxIndexedSize).
inline void AddIndexDef(TZDBIndexDef& def, const std::string& name,
                        const std::vector<std::string>& columns, bool unique = false,
                        bool primary = false) {
  def.SetName(name);
  def.SetUnique(unique);
  def.SetPrimary(primary);
  def.SetColumnCount(static_cast<int32_t>(columns.size()));
  for (size_t i = 0; i < columns.size(); ++i) {
    TZDBIndexColumn& c = def.GetIndexColumn(static_cast<int32_t>(i));
    const std::string& spec = columns[i];
    c.Descending = spec.find(" DESC") != std::string::npos;
    c.CaseInsensitive = spec.find(" NO_CASE") != std::string::npos;
    c.MaxIndexedSize = 0;
    const auto slash = spec.find('/');
    if (slash != std::string::npos) c.MaxIndexedSize = std::stoi(spec.substr(slash + 1));
    c.FieldName = spec.substr(0, std::min(spec.find(' '), slash));
  }
}

// Adds an index to `defs`; columns as AddIndexDef takes them.
inline TZDBIndexDef* AddIndex(TZDBIndexDefs& defs, const std::string& name,
                              const std::vector<std::string>& columns, bool unique = false,
                              bool primary = false) {
  TZDBIndexDef* def = defs.AddCreated();
  AddIndexDef(*def, name, columns, unique, primary);
  return def;
}

// The definitions of one table.
struct TableDefs {
  TZDBFieldDefs Fields;
  TZDBIndexDefs Indexes;
  TZDBConstraintDefs Constraints;
};

// Field numbers of ORDERS.
constexpr int32_t kOrdersId = 0;
constexpr int32_t kOrdersName = 1;
constexpr int32_t kOrdersPrice = 2;
constexpr int32_t kOrdersDoc = 3;
constexpr int32_t kOrdersNote = 4;  // only when made with_note

// ORDERS; `blob_block_size` is the block size of DOC and NOTE.
inline std::unique_ptr<TableDefs> OrdersDefs(int32_t blob_block_size = 4096,
                                             bool with_note = true) {
  auto d = std::make_unique<TableDefs>();
  AddField(d->Fields, "ID", aftAutoInc);
  AddField(d->Fields, "NAME", aftString, 30);
  AddField(d->Fields, "PRICE", aftDouble);
  TZDBFieldDef* doc = AddField(d->Fields, "DOC", aftBlob);
  doc->SetBLOBCompressionAlgorithm(acaZLIB);
  doc->SetBLOBCompressionMode(6);
  doc->SetBLOBBlockSize(blob_block_size);
  if (with_note) AddField(d->Fields, "NOTE", aftMemo)->SetBLOBBlockSize(blob_block_size);
  AddIndex(d->Indexes, "PK_ID", {"ID"}, true, true);
  AddIndex(d->Indexes, "IDX_NAME", {"NAME"});
  TZDBConstraintDefPrimary* pk = d->Constraints.AddPK();
  pk->SetName("C_PK$ID");
  pk->SetIndexName("PK_ID");
  pk->AddColumn("ID", -1);
  d->Constraints.AddNotNull()->SetColumnName("NAME");
  TZDBConstraintDefCheck* check = d->Constraints.AddCheck();
  check->SetColumnName("PRICE");
  check->MinValue().SetAsDouble(0);
  return d;
}

}  // namespace veltra::test_support
