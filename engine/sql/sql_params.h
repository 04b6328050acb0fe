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

class TZDBSQLParam : public TZDBVariant {
 public:
  explicit TZDBSQLParam(std::string name = {}) : Name_(std::move(name)) {}

  const std::string& Name() const { return Name_; }
  void SetName(std::string name) { Name_ = std::move(name); }

 private:
  std::string Name_;
};

class TZDBSQLParams {
 public:
  TZDBSQLParams() = default;
  TZDBSQLParams(const TZDBSQLParams&) = delete;
  TZDBSQLParams& operator=(const TZDBSQLParams&) = delete;

  // Frees every parameter and empties the list.
  void Clear() { FParamList.clear(); }
  // Appends a new parameter of unknown type (null) and returns it; the list owns it.
  TZDBSQLParam* AddCreated();
  int32_t Count() const { return static_cast<int32_t>(FParamList.size()); }
  // The parameter at Index; an index outside the list raises the list's index error.
  TZDBSQLParam* GetValue(int32_t Index) const;
  TZDBSQLParam* Items(int32_t Index) const { return GetValue(Index); }
  // The first parameter whose name equals `Name` without regard to case, or null.
  TZDBSQLParam* GetParamByName(std::string_view Name) const;

 private:
  std::vector<std::unique_ptr<TZDBSQLParam>> FParamList;
};

}  // namespace veltra
