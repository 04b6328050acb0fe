/*
 * Builds the search predicate of Locate by field values, tests records with it, and offers
 * equality index conditions on it. The constructor resolves each field name and copies its value,
 * cast to the field's type unless both are text. CreateIndexScanConditions then offers one
 * equality condition per usable index, listing this expression and its keys as parents. While an
 * index scan guarantees a key, ExtractNode takes it out of Evaluate and ReturnNode puts it back.
 * TZDBCursor::Locate builds one on the stack for a single call.
 */
#include "engine/tables/cursor_locate.h"

#include "engine/core/zdb_exception.h"
#include "engine/tables/cursor.h"
#include "engine/tables/record_layout.h"
#include "engine/tables/search_condition.h"

namespace veltra {

TZDBLocateExpression::TZDBLocateExpression(TZDBCursor* Cursor,
                                           const std::vector<std::string>& KeyFields,
                                           const std::vector<const TZDBVariant*>& KeyValues,
                                           bool CaseInsensitive, bool PartialKey)
    : LCursor(Cursor), FCaseInsensitive(CaseInsensitive), FPartialKey(PartialKey) {
  // Each field needs exactly one value: unequal list lengths throw 10321 before any field is
  // resolved.
  if (KeyFields.size() != KeyValues.size())
    throw EZDBException(
        10321, "Error - different list lengths. L1 = %d, L2 = %d",
        {static_cast<int64_t>(KeyFields.size()), static_cast<int64_t>(KeyValues.size())});
  for (size_t i = 0; i < KeyFields.size(); ++i) {
    TKey key;
    key.FieldNo = Cursor->FieldDefs().GetDefNumberByName(KeyFields[i]);
    if (key.FieldNo < 0) throw EZDBException(10323, "Cannot find field %s", {KeyFields[i]});
    key.Value = std::make_unique<TZDBVariant>();
    // A null pointer or a NULL value leaves the variant NULL, which Evaluate matches only against
    // a NULL field.
    if (KeyValues[i] != nullptr && !KeyValues[i]->IsNull()) {
      key.Value->Assign(*KeyValues[i]);
      const TZDBFieldDef& f = *Cursor->FieldDefs().GetFieldDef(key.FieldNo);
      // Compare as the field's type; text stays text so that a partial key keeps its length.
      if (!IsBaseStringType(f.BaseFieldType()) || !key.Value->IsStringDataType())
        key.Value->Cast(f.BaseFieldType());
    }
    FKeys.push_back(std::move(key));
  }
}

TZDBLocateExpression::~TZDBLocateExpression() = default;

bool TZDBLocateExpression::Evaluate(TZDBBaseCursor*, const uint8_t* RecordBuffer) {
  TZDBVariant value;
  for (const TKey& k : FKeys) {
    // A key the index scan already guarantees counts as met and its field is not read.
    if (k.Extracted > 0) continue;
    LCursor->GetFieldValue(value, k.FieldNo, true, RecordBuffer);
    if (k.Value->IsNull() || value.IsNull()) {
      if (k.Value->IsNull() != value.IsNull()) return false;
      continue;
    }
    const bool text = value.IsStringDataType();
    // The case and partial flags apply only when the record's value is text.
    if (value.Compare(*k.Value, false, FCaseInsensitive && text, FPartialKey && text) != cmprEqual)
      return false;
  }
  return true;
}

void TZDBLocateExpression::CreateIndexScanConditions(
    const TZDBIndexDefs& IndexDefs, TZDBBaseCursor* Cursor,
    std::vector<std::unique_ptr<TZDBScanSearchCondition>>& Conditions) {
  auto* cursor = static_cast<TZDBCursor*>(Cursor);
  // Each index is matched on its leading columns in order, stopping at the first column that has
  // no key or cannot be bounded. Temporary indexes of other sessions are skipped.
  for (int32_t d = 0; d < IndexDefs.Count(); ++d) {
    const TZDBIndexDef& def = *IndexDefs.GetIndexDef(d);
    if (def.Temporary() && def.SessionID() != Cursor->SessionID()) continue;
    std::vector<const TKey*> used;
    std::vector<bool> exact;  // the index compares the column exactly as Evaluate does
    const bool partial = false;
    for (int32_t col = 0; col < def.ColumnCount(); ++col) {
      const TZDBIndexColumn& column = def.GetIndexColumn(col);
      const int32_t field_no = cursor->FieldDefs().GetDefNumberByName(column.FieldName);
      const TKey* key = nullptr;
      // If a field is named twice, the last key for it wins.
      for (const TKey& k : FKeys)
        if (k.FieldNo == field_no) key = &k;
      if (key == nullptr) break;
      const TZDBFieldDef& f = *cursor->FieldDefs().GetFieldDef(field_no);
      const bool text = IsBaseStringType(f.BaseFieldType());
      // The index must compare as the search does.
      if (text && column.CaseInsensitive != FCaseInsensitive) break;
      // Values beginning with a partial key are not contiguous in a collated index (aBa sorts
      // between aba and abz), so a partial key cannot bound the scan.
      if (text && FPartialKey) break;
      // A cut column (MaxIndexedSize) still finds every equal value: ties read the record.
      used.push_back(key);
      // A case-insensitive text column bounds the scan but is not offered for extraction, so
      // Evaluate still tests it.
      exact.push_back(!(text && FCaseInsensitive));
    }
    if (used.empty()) continue;
    auto c = std::make_unique<TZDBScanSearchCondition>();
    c->IndexID = def.ObjectID();
    c->Condition = scEqual;
    // For an index on (A, B, C) with keys on A and B only, the condition covers two key fields.
    c->KeyFieldCount = static_cast<int32_t>(used.size());
    c->PartialCompare = partial;
    ZDBMemPtr key_buffer = cursor->AllocateKeyRecordBuffer();
    cursor->InternalInitKeyBuffer(Bytes(key_buffer));
    for (const TKey* k : used)
      cursor->SetFieldValue(*k->Value, k->FieldNo, true, Bytes(key_buffer));
    c->TakeKeyRecordBuffer(std::move(key_buffer), cursor->KeyBufferSize());
    c->CreatedFromExpression = true;
    // Only exact columns become parent nodes, so extraction never drops a test the index compares
    // differently.
    for (size_t i = 0; i < used.size(); ++i) {
      if (!exact[i]) continue;
      c->ParentExpressions.push_back(this);
      c->ParentExpressionNodes.push_back(used[i]);
    }
    Conditions.push_back(std::move(c));
  }
}

void TZDBLocateExpression::ExtractNode(TZDBExprNodeHandle Node) {
  // Nodes are matched by the key's address, which stays fixed because FKeys is filled only in the
  // constructor; the count lets several conditions extract the same key.
  for (TKey& k : FKeys)
    if (&k == Node) ++k.Extracted;
}

void TZDBLocateExpression::ReturnNode(TZDBExprNodeHandle Node) {
  // A key that is not extracted stays at zero.
  for (TKey& k : FKeys)
    if (&k == Node && k.Extracted > 0) --k.Extracted;
}

int32_t TZDBLocateExpression::ExtractedCount() const {
  int32_t n = 0;
  // Counts keys with at least one extraction, not the total number of extractions.
  for (const TKey& k : FKeys) n += k.Extracted > 0 ? 1 : 0;
  return n;
}

bool TZDBCursor::Locate(const std::vector<std::string>& KeyFields,
                        const std::vector<const TZDBVariant*>& KeyValues, bool CaseInsensitive,
                        bool PartialKey) {
  TZDBLocateExpression search(this, KeyFields, KeyValues, CaseInsensitive, PartialKey);
  return Locate(&search);
}

}  // namespace veltra
