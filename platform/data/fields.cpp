/*
 * Owns a dataset's fields in order and keeps each field's back pointers to its dataset and list in
 * step with membership. Add and Remove refuse to run while the dataset is active. Each successful
 * change raises deFieldListChange so that the dataset hears of the new list. Lookups go by
 * case-insensitive name or by data field number. CreateFieldOfType maps each supported field type
 * to its field class, and SplitFieldNames breaks semicolon-separated name lists apart.
 */
#include "platform/data/fields.h"

#include <algorithm>

#include "platform/data/blob_fields.h"
#include "platform/data/data_set.h"
#include "platform/data/date_time_fields.h"
#include "platform/data/db_error.h"
#include "platform/data/numeric_fields.h"
#include "platform/data/string_fields.h"
#include "platform/text/collation.h"

namespace veltra {

TFields::~TFields() { Clear(); }

TField* TFields::Add(std::unique_ptr<TField> field) {
  // Raises before anything is touched, so the list stays unchanged when the dataset is open.
  if (LDataSet != nullptr && LDataSet->Active()) DatabaseError(data_texts::kDataSetOpen, LDataSet);
  // Unnamed fields skip the duplicate check, so several fields may share the empty name. A named
  // field that matches an existing one, ignoring case, raises.
  if (!field->FieldName().empty() && FindField(field->FieldName()) != nullptr) {
    DatabaseErrorFmt(data_texts::kDuplicateFieldName, {field->FieldName()}, LDataSet);
  }
  field->LDataSet = LDataSet;
  field->LFields = this;
  // Where a value lies is the new dataset's to say (stamps start at 1).
  field->FDirectStamp = 0;
  if (LDataSet != nullptr && field->LookupDataSet() != nullptr) {
    LDataSet->FreeNotification(field->LookupDataSet());
  }
  FList.push_back(std::move(field));
  // The pointer is taken from the list after the move, because the argument is empty from then on.
  TField* added = FList.back().get();
  if (LDataSet != nullptr) LDataSet->DataEvent(deFieldListChange, nullptr);
  return added;
}

std::unique_ptr<TField> TFields::Remove(TField* field) {
  if (LDataSet != nullptr && LDataSet->Active()) DatabaseError(data_texts::kDataSetOpen, LDataSet);
  auto it = std::find_if(FList.begin(), FList.end(),
                         [&](const std::unique_ptr<TField>& f) { return f.get() == field; });
  // A field that is not in this list comes back as null, and no event is raised.
  if (it == FList.end()) return nullptr;
  std::unique_ptr<TField> removed = std::move(*it);
  FList.erase(it);
  // With its back pointers cleared, the returned field belongs to no dataset until it is added
  // again.
  removed->LDataSet = nullptr;
  removed->LFields = nullptr;
  if (LDataSet != nullptr) LDataSet->DataEvent(deFieldListChange, nullptr);
  return removed;
}

// Frees every field without raising deFieldListChange; the destructor relies on this.
void TFields::Clear() { FList.clear(); }

void TFields::ClearDefaultFields() {
  // remove_if followed by erase frees all default fields in one pass and keeps the remaining
  // fields in their order.
  FList.erase(std::remove_if(FList.begin(), FList.end(),
                             [](const std::unique_ptr<TField>& f) { return f->DefaultField(); }),
              FList.end());
}

TField* TFields::Fields(int index) const {
  // An out-of-range index raises instead of returning null, unlike FindField.
  if (index < 0 || index >= Count()) DatabaseError(data_texts::kFieldIndexError, LDataSet);
  return FList[static_cast<size_t>(index)].get();
}

int TFields::IndexOf(const TField* field) const {
  for (size_t i = 0; i < FList.size(); ++i) {
    if (FList[i].get() == field) return static_cast<int>(i);
  }
  return -1;
}

TField* TFields::FindField(std::string_view name) const {
  for (const auto& f : FList) {
    // A linear search where the first case-insensitive match wins; Add keeps named fields unique,
    // so there is at most one match.
    if (SameText(f->FieldName(), name)) return f.get();
  }
  return nullptr;
}

TField* TFields::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (f == nullptr) DatabaseErrorFmt(data_texts::kFieldNotFound, {name}, LDataSet);
  return f;
}

TField* TFields::FieldByNumber(int32_t field_no) const {
  for (const auto& f : FList) {
    // Any field whose kind is not fkData is skipped even when its FieldNo matches, so only data
    // fields are found.
    if (f->FieldNo() == field_no && f->FieldKind() == fkData) return f.get();
  }
  return nullptr;
}

std::vector<std::string> TFields::FieldNames() const {
  std::vector<std::string> names;
  for (const auto& f : FList) names.push_back(f->FieldName());
  return names;
}

std::unique_ptr<TField> CreateFieldOfType(TFieldType data_type, int32_t size) {
  switch (data_type) {
    case ftString:
      return std::make_unique<TStringField>(size);
    case ftFixedChar:
      return std::make_unique<TStringField>(size, ftFixedChar);
    case ftGuid:
      return std::make_unique<TGuidField>();
    case ftWideString:
    // Both wide types map to TWideStringField, with the size passed through as given.
    case ftFixedWideChar:
      return std::make_unique<TWideStringField>(size);
    case ftSmallint:
      return std::make_unique<TSmallintField>();
    case ftInteger:
      return std::make_unique<TIntegerField>();
    case ftWord:
      return std::make_unique<TWordField>();
    case ftAutoInc:
      return std::make_unique<TAutoIncField>();
    case ftLargeint:
      return std::make_unique<TLargeintField>();
    case ftBoolean:
      return std::make_unique<TBooleanField>();
    case ftFloat:
      return std::make_unique<TFloatField>();
    case ftCurrency:
      return std::make_unique<TCurrencyField>();
    case ftBCD:
    case ftFMTBcd:
      return std::make_unique<TBCDField>(size);
    case ftDate:
      return std::make_unique<TDateField>();
    case ftTime:
      return std::make_unique<TTimeField>();
    case ftDateTime:
      return std::make_unique<TDateTimeField>();
    case ftTimeStamp:
      return std::make_unique<TSQLTimeStampField>();
    case ftBytes:
      return std::make_unique<TBytesField>(size);
    case ftVarBytes:
      return std::make_unique<TVarBytesField>(size);
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
      return std::make_unique<TBlobField>(data_type);
    case ftGraphic:
      return std::make_unique<TGraphicField>();
    case ftMemo:
    case ftFmtMemo:
      return std::make_unique<TMemoField>(data_type);
    case ftWideMemo:
      return std::make_unique<TWideMemoField>();
    default:
      // Types without a field class return null, and TFieldDef::CreateField turns that into an
      // error.
      return nullptr;
  }
}

std::vector<std::string> SplitFieldNames(std::string_view names) {
  std::vector<std::string> out;
  size_t pos = 0;
  // The condition is <= so that the piece after the last semicolon is handled too. An empty input
  // makes one pass over an empty piece and yields no names.
  while (pos <= names.size()) {
    size_t semi = names.find(';', pos);
    if (semi == std::string_view::npos) semi = names.size();
    // Example: "a; b;;c " yields "a", "b" and "c"; the empty piece between the two semicolons is
    // dropped.
    std::string_view name = names.substr(pos, semi - pos);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) out.emplace_back(name);
    // When semi is the end of the text, pos passes the size and the loop stops.
    pos = semi + 1;
  }
  return out;
}

}  // namespace veltra
