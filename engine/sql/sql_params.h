// Query parameters: TZDBSQLParam is a typed value with a name; TZDBSQLParams owns the list that
// the query component fills before it runs a text and that the lexer binds parameter tokens
// from (":name" by name, "?" by position). Not thread-safe: one list belongs to one query.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/variant.h"

namespace veltra {

class TZDBSQLParams;

class TZDBSQLParam : public TZDBVariant {
 public:
  explicit TZDBSQLParam(std::string name = {}) : Name_(std::move(name)) {}

  const std::string& Name() const { return Name_; }
  // A new name moves the owning list's generation (a binding by name may now find another).
  void SetName(std::string name);

 private:
  friend class TZDBSQLParams;
  std::string Name_;
  TZDBSQLParams* FOwner = nullptr;
};

class TZDBSQLParams {
 public:
  TZDBSQLParams() = default;
  TZDBSQLParams(const TZDBSQLParams&) = delete;
  TZDBSQLParams& operator=(const TZDBSQLParams&) = delete;

  // Frees every parameter and empties the list.
  void Clear() {
    FParamList.clear();
    Changed();
  }
  // Appends a new parameter of unknown type (null) and returns it; the list owns it.
  TZDBSQLParam* AddCreated();
  int32_t Count() const { return static_cast<int32_t>(FParamList.size()); }
  // The parameter at Index; an index outside the list raises the list's index error.
  TZDBSQLParam* GetValue(int32_t Index) const;
  TZDBSQLParam* Items(int32_t Index) const { return GetValue(Index); }
  // The first parameter whose name equals `Name` without regard to case, or null.
  TZDBSQLParam* GetParamByName(std::string_view Name) const;
  // Changes whenever a parameter is added, removed or renamed, and differs between lists: a
  // parameter found by name or position under one generation is still the one found while the
  // generation stands (its value and type may change freely).
  uint64_t Generation() const { return FGeneration; }

 private:
  friend class TZDBSQLParam;
  static uint64_t NextGeneration();
  void Changed() { FGeneration = NextGeneration(); }

  std::vector<std::unique_ptr<TZDBSQLParam>> FParamList;
  uint64_t FGeneration = NextGeneration();
};

inline void TZDBSQLParam::SetName(std::string name) {
  Name_ = std::move(name);
  if (FOwner != nullptr) FOwner->Changed();
}

}  // namespace veltra
