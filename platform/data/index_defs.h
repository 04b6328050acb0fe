// `TIndexDefs`: the indexes a dataset offers (name, fields separated by ";", options), and the
// searches the components make in them: by name, and by the fields an ordering asks for.
// The dataset owns its definitions; Update asks it to fill them (TDataSet::UpdateIndexDefs).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltra {

class TDataSet;

enum TIndexOptionFlag : uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32,
};
using TIndexOptions = uint8_t;

struct TIndexDef {
  std::string Name;
  std::string Fields;
  TIndexOptions Options = 0;
  std::string DescFields;
  std::string CaseInsFields;
  std::string Expression;
};

class TIndexDefs {
 public:
  explicit TIndexDefs(TDataSet* dataset) : LDataSet(dataset) {}

  TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
  TIndexDef* AddIndexDef();
  void Delete(int index);
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  TIndexDef* Items(int index) const;
  TIndexDef* operator[](int index) const { return Items(index); }
  int IndexOf(std::string_view name) const;
  TIndexDef* FindDef(std::string_view name) const;  // null when missing
  TIndexDef* Find(std::string_view name) const;     // raises "Index '%s' not found"
  // The index over exactly these fields (same names and order, case-insensitive), else the
  // first one whose fields begin with them; with `case_insensitive` only case-insensitive
  // indexes count, else only case-sensitive ones. Null when none.
  TIndexDef* GetIndexForFields(std::string_view fields, bool case_insensitive) const;
  // The same without the case condition; raises "No index for fields '%s'" when none.
  TIndexDef* FindIndexForFields(std::string_view fields) const;
  void Assign(const TIndexDefs& source);
  void Update();
  bool Updated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }

 private:
  TIndexDef* Search(std::string_view fields, int case_rule) const;

  TDataSet* LDataSet;
  std::vector<std::unique_ptr<TIndexDef>> FItems;
  bool FUpdated = false;
};

}  // namespace veltra
