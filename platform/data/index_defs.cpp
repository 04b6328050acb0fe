/*
 * Keeps a dataset's index definitions and answers which index serves a given list of fields. Names
 * are matched case-insensitively, and unnamed indexes may be added any number of times. Search
 * splits the wanted list and each index's field list with SplitFieldNames. It prefers an exact
 * match over the first prefix match and always skips expression indexes. Update fills the list
 * through the dataset only once, until Clear or Assign marks it stale.
 */
#include "platform/data/index_defs.h"

#include "platform/data/data_set.h"
#include "platform/data/db_error.h"
#include "platform/data/fields.h"
#include "platform/text/collation.h"

namespace veltra {

namespace {

// 0 different, 1 the same fields, 2 `index` begins with `wanted`.
int MatchFields(const std::vector<std::string>& index, const std::vector<std::string>& wanted) {
  // An empty wanted list, or one longer than the index's, cannot match: wanted "a;b;c" against an
  // index on "a;b" gives 0.
  if (wanted.empty() || wanted.size() > index.size()) return 0;
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (!SameText(index[i], wanted[i])) return 0;
  }
  // Example: for an index on "a;b", wanted "A" gives 2 and wanted "a;B" gives 1.
  return wanted.size() == index.size() ? 1 : 2;
}

}  // namespace

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields,
                           TIndexOptions options) {
  // Only named indexes are checked for a duplicate name.
  if (!name.empty() && IndexOf(name) >= 0) {
    DatabaseErrorFmt(data_texts::kDuplicateIndexName, {name}, LDataSet);
  }
  TIndexDef* def = AddIndexDef();
  def->Name = name;
  def->Fields = fields;
  def->Options = options;
  return def;
}

TIndexDef* TIndexDefs::AddIndexDef() {
  FItems.push_back(std::make_unique<TIndexDef>());
  return FItems.back().get();
}

void TIndexDefs::Delete(int index) {
  if (index < 0 || index >= Count()) DatabaseError(data_texts::kFieldIndexError, LDataSet);
  FItems.erase(FItems.begin() + index);
}

void TIndexDefs::Clear() {
  FItems.clear();
  FUpdated = false;
}

TIndexDef* TIndexDefs::Items(int index) const {
  if (index < 0 || index >= Count()) DatabaseError(data_texts::kFieldIndexError, LDataSet);
  return FItems[static_cast<size_t>(index)].get();
}

int TIndexDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (SameText(FItems[i]->Name, name)) return static_cast<int>(i);
  }
  return -1;
}

TIndexDef* TIndexDefs::FindDef(std::string_view name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

TIndexDef* TIndexDefs::Find(std::string_view name) const {
  TIndexDef* def = FindDef(name);
  if (def == nullptr) DatabaseErrorFmt(data_texts::kIndexNotFound, {name}, LDataSet);
  return def;
}

TIndexDef* TIndexDefs::Search(std::string_view fields, int case_rule) const {
  std::vector<std::string> wanted = SplitFieldNames(fields);
  TIndexDef* prefix = nullptr;
  for (const auto& def : FItems) {
    if ((def->Options & ixExpression) != 0) continue;
    // With case_rule -1 any index counts. With 1 only indexes carrying ixCaseInsensitive count,
    // and with 0 only those without it.
    if (case_rule >= 0 && ((def->Options & ixCaseInsensitive) != 0) != (case_rule == 1)) continue;
    int m = MatchFields(SplitFieldNames(def->Fields), wanted);
    // An exact match returns at once, even when a prefix match was seen earlier. Only the first
    // prefix match is kept as the fallback.
    if (m == 1) return def.get();
    if (m == 2 && prefix == nullptr) prefix = def.get();
  }
  return prefix;
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields, bool case_insensitive) const {
  return Search(fields, case_insensitive ? 1 : 0);
}

TIndexDef* TIndexDefs::FindIndexForFields(std::string_view fields) const {
  TIndexDef* def = Search(fields, -1);
  // The search ignores case options, so any non-expression index over or beginning with these
  // fields is accepted before the error is raised.
  if (def == nullptr) DatabaseErrorFmt(data_texts::kNoIndexForFields, {fields}, LDataSet);
  return def;
}

void TIndexDefs::Assign(const TIndexDefs& source) {
  if (&source == this) return;
  FItems.clear();
  for (const auto& def : source.FItems) FItems.push_back(std::make_unique<TIndexDef>(*def));
  FUpdated = false;
}

void TIndexDefs::Update() {
  if (!FUpdated && LDataSet != nullptr) {
    LDataSet->UpdateIndexDefs();
    FUpdated = true;
  }
}

}  // namespace veltra
